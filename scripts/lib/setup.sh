# Sourced by the project's scripts: the Debian packages the project needs,
# their installation, and the configuration every build of the test command
# uses (shared so that the compile cache serves all of them).

# What the producer file, the service and the test consumer need to build
# (scripts/install installs only these).
production_packages=(
  build-essential cmake ninja-build pkg-config ccache lld
  libusb-1.0-0-dev uuid-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libasio-dev libcli11-dev libpugixml-dev libzip-dev zlib1g-dev
  libarchive-dev liblzma-dev libpng-dev
)
# Everything: also the tests, the benchmarks and the camera emulator.
packages=(
  "${production_packages[@]}" python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev libumockdev0
)

# as_root COMMAND...: runs the command as root: directly when the script runs
# as root, otherwise through sudo; without sudo, ends the script with one line
# that says what to do (status 1).
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "$(basename "$0"): '$*' needs root and sudo is not installed: run $(basename "$0") as root" \
      "(or install sudo as root: apt-get install sudo)" >&2
    exit 1
  fi
}

# install_missing_packages [PACKAGE...]: installs those of the packages
# (default: all of the above) that are missing, as root (see as_root).
install_missing_packages() {
  local missing=() p
  (($#)) || set -- "${packages[@]}"
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
    echo "$(basename "$0"): these Debian packages are missing and sudo is not installed: ${missing[*]};" \
      "run $(basename "$0") as root, or install them as root (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# lld links a test program in a third of the time the default linker takes
# (most of all with the sanitizers); every build of the test command uses it.
linker_flags=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)

# Tests need line tables, not full debug information, and gain nothing from
# -O2. Each source compiles on its own (no batches): measured cold on two
# cores, this plain build costs less CPU time than a batched build followed by
# the pass that checks each batched file alone (docs/development.md, "CI's cost"), and
# it needs no such pass. What is built never depends on what else the machine
# has installed: the benchmarks' optional baselines (OpenCV, libyuv) stay off.
configure_flags=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DORV_UNITY_BUILD=OFF -DORV_BENCH_BASELINES=OFF "${linker_flags[@]}")

# use_compiler_cache ROOT: sets up the compile cache (ccache) for a build of
# the tree at ROOT, so that a clone in another folder reuses the cache of
# this one. ccache keeps its cache below the user's home: a user whose home
# cannot be written (a service account such as nobody) builds without it,
# which the script says in one line.
use_compiler_cache() {
  local cache
  export CCACHE_BASEDIR="$1" CCACHE_NOHASHDIR=1
  command -v ccache >/dev/null 2>&1 || return 0
  cache=$(ccache -k cache_dir 2>/dev/null) || return 0
  # ccache makes the folder itself; made here first, its failure is seen once.
  if mkdir -p -- "$cache" 2>/dev/null && [ -w "$cache" ] && [ -x "$cache" ]; then return 0; fi
  export CCACHE_DISABLE=1
  echo "$(basename "$0"): the compile cache's folder $cache cannot be made or written by this user:" \
    "building without it (CCACHE_DIR=<a folder of yours> gives it one)"
}
