# Sourced by the project's scripts: where a script puts what it makes for the
# user, without ever removing what it did not make.

# output_folder DIR: prints the folder to write into. DIR is the caller's
# (relative to the current folder) and is made when missing; when it already
# holds files, they stay, and a new subfolder of it (DIR/run-N) is made and
# printed instead (said on stderr). Fails when DIR cannot be made.
output_folder() {
  local dir=$1 n=1
  case "$dir" in /*) ;; *) dir="$PWD/$dir" ;; esac
  mkdir -p "$dir" || return 1
  if [ -z "$(ls -A "$dir")" ]; then
    printf '%s\n' "$dir"
    return 0
  fi
  # mkdir without -p claims a name no other run holds.
  until mkdir "$dir/run-$n" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt 10000 ]; then
      echo "cannot make a new folder in $dir" >&2
      return 1
    fi
  done
  echo "$dir already holds files, which stay: writing into $dir/run-$n" >&2
  printf '%s\n' "$dir/run-$n"
}
