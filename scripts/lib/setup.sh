# Sourced by the project's scripts: the Debian packages the project needs,
# their installation, and the configuration every build of the test command
# uses (shared so that the compile cache serves all of them).

packages=(
  build-essential cmake ninja-build pkg-config ccache lld python3
  libusb-1.0-0-dev uuid-dev libspdlog-dev libfmt-dev nlohmann-json3-dev
  libasio-dev libcli11-dev libpugixml-dev libzip-dev zlib1g-dev
  libarchive-dev liblzma-dev libpng-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev libumockdev0
)

# Installs the packages above that are missing (with sudo unless root).
install_missing_packages() {
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# lld links a test program in a third of the time the default linker takes
# (most of all with the sanitizers); every build of the test command uses it.
linker_flags=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)

# Tests need line tables, not full debug information, and gain nothing from
# -O2; the sources compile in batches (ORV_UNITY_BUILD): this keeps a cold
# build on two cores well inside CI's budget. What is built never depends on
# what else the machine has installed: the benchmarks' optional baselines
# (OpenCV, libyuv) stay off.
configure_flags=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
  -DORV_UNITY_BUILD=ON -DORV_BENCH_BASELINES=OFF "${linker_flags[@]}")
