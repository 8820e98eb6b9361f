# Sourced by scripts/test: the cold build of the project that runs beside the
# tests under --stress, as on a busy build machine (a distribution's builder,
# a developer's machine building something else): no compiler cache, as many
# jobs as processors, in a scratch folder, over and over until stopped. It
# runs in a process group of its own, so that stopping it stops every
# compiler it started.

stress_build_group=""
stress_build_folder=""

# start_stress_build PARENT ROOT JOBS CONFIGURE_FLAG...: starts the build of
# the tree at ROOT in a new folder below PARENT, in the background, and
# returns at once.
start_stress_build() {
  local parent=$1 root=$2 jobs=$3
  shift 3
  stress_build_folder=$(mktemp -d "$parent/stress-build.XXXXXX")
  # setsid makes the loop the leader of a new process group (a background
  # job of a script is no group leader, so setsid does not fork): its
  # process id is the group's.
  CCACHE_DISABLE=1 setsid bash -c '
    folder=$1 root=$2 jobs=$3
    shift 3
    while :; do
      rm -rf "$folder/build"
      cmake -S "$root" -B "$folder/build" "$@" >"$folder/log" 2>&1 || exit 1
      cmake --build "$folder/build" -j "$jobs" >>"$folder/log" 2>&1 || exit 1
    done' stress-build "$stress_build_folder" "$root" "$jobs" "$@" </dev/null >/dev/null 2>&1 &
  stress_build_group=$!
  echo "$(basename "$0"): a cold build of the project (-j $jobs, no compiler cache) runs beside the tests" \
    "in $stress_build_folder (process group $stress_build_group)"
}

# stop_stress_build: stops the build started by start_stress_build, if any,
# with every process of its group, and removes its folder. Says so when the
# build had failed before it was stopped (the tests ran with less load).
stop_stress_build() {
  [ -n "$stress_build_group" ] || return 0
  local group=$stress_build_group
  stress_build_group=""
  if ! kill -0 "$group" 2>/dev/null; then
    echo "$(basename "$0"): the cold build beside the tests had stopped on its own; its log:" >&2
    tail -n 20 "$stress_build_folder/log" >&2 || true
  fi
  kill -TERM -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  # A compiler that ignored the request goes now.
  kill -KILL -- "-$group" 2>/dev/null || true
  rm -rf "$stress_build_folder"
}
