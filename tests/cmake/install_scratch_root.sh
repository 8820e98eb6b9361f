# The scratch root of the install tests, sourced by them after they set
# `work` (their folder), `source_dir`, `python` and `fail`. The system steps
# run in $sysroot (ORV_GENTL_TEST_ROOT) against recording stand-ins: one
# program under the names of systemctl, udevadm, groupadd, groupdel, getent,
# sudo, apt-get, dpkg-query and cmake writes each call into $calls; the group
# database is a file in the scratch root. The build is a stand-in too: its
# install stages the files the real one does, the unit and the snippet made
# from their templates with the prefix the install configured; while it
# "builds" it runs $ORV_TEST_DURING_BUILD (what another user does meanwhile).

# make_install_stand_ins STUBS_DIR
make_install_stand_ins() {
cat >"$1/stand-in" <<'EOF'
#!/usr/bin/env bash
set -eu
name=$(basename "$0")
groups="$ORV_GENTL_TEST_ROOT/etc/group"
case "$name" in
  sudo) exec "$@" ;;
  apt-get) echo "stand-in apt-get run" >&2; exit 99 ;;
  dpkg-query) printf 'install ok installed'; exit 0 ;;
  getent) grep -q "^$2:" "$groups" && grep "^$2:" "$groups"; exit ;;
esac
echo "$name $*" >>"$ORV_GENTL_TEST_ROOT/calls"
case "$name" in
  groupadd) echo "${!#}:x:999:" >>"$groups" ;;
  groupdel) sed -i "/^$1:/d" "$groups" ;;
  cmake)
    if [ "$1" = -S ]; then
      build= prefix=
      for arg in "$@"; do
        case "$arg" in -DCMAKE_INSTALL_PREFIX=*) prefix=${arg#*=} ;; esac
      done
      while (($#)); do [ "$1" = -B ] && build=$2; shift; done
      mkdir -p "$build"
      printf '%s' "$prefix" >"$build/prefix"
      echo "-- Configuring done"
      echo "-- Not built, as ORV_BUILD_TESTS is OFF (they need the tests' support code): u3v_camera_emulator"
    elif [ "$1" = --build ]; then
      # What another user does while root builds (the race tests).
      if [ -n "${ORV_TEST_DURING_BUILD:-}" ]; then bash -c "$ORV_TEST_DURING_BUILD" || true; fi
    elif [ "$1" = --install ]; then
      prefix=$(cat "$2/prefix")
      stage=$DESTDIR$prefix
      mkdir -p "$stage/sbin" "$stage/bin" "$stage/lib/orv-gentl-u3v" "$stage/lib/systemd/system" \
        "$stage/lib/udev/rules.d" "$stage/share/orv-gentl-u3v"
      echo service >"$stage/sbin/orv-gentl-u3v-service"
      echo consumer >"$stage/bin/orv-gentl-consumer"
      echo producer >"$stage/lib/orv-gentl-u3v/liborv-gentl-u3v.cti"
      sed "s|@ORV_SERVICE_PROGRAM@|$prefix/sbin/orv-gentl-u3v-service|" \
        "$SOURCE_DIR/src/u3vdrv_service/orv-gentl-u3v-service.service.in" \
        >"$stage/lib/systemd/system/orv-gentl-u3v-service.service"
      cp "$SOURCE_DIR/src/u3vdrv_service/60-orv-gentl-u3v.rules" "$stage/lib/udev/rules.d/"
      sed "s|@ORV_CTI_FOLDER@|$prefix/lib/orv-gentl-u3v|g" "$SOURCE_DIR/src/u3vdrv_gentl_producer/orv-gentl-u3v.sh.in" \
        >"$stage/share/orv-gentl-u3v/orv-gentl-u3v.sh"
    fi ;;
esac
EOF
chmod +x "$1/stand-in"
for name in sudo apt-get dpkg-query getent groupadd groupdel systemctl udevadm cmake; do
  ln -s stand-in "$1/$name"
done
}

sysroot=$work/root
stubs=$work/stubs
calls=$sysroot/calls
mkdir -p "$stubs" "$sysroot/etc"
: >"$sysroot/etc/group"
: >"$calls"

make_install_stand_ins "$stubs"

# Where systemd and udev run: the folder and the socket they are known by.
mkdir -p "$sysroot/run/systemd/system" "$sysroot/run/udev" "$sysroot/opt" "$sysroot/usr/local"
# As on a Debian system; /etc/udev/rules.d is missing until the first install makes it.
mkdir -p "$sysroot/etc/profile.d" "$sysroot/etc/systemd/system"
"$python" -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" "$sysroot/run/udev/control"

# run [ARG...]: runs scripts/install in the scratch root; sets status, out (both streams) and ran (the calls).
run() {
  : >"$calls"
  status=0
  out=$(env PATH="$stubs:$PATH" ORV_GENTL_TEST_ROOT="$sysroot" SOURCE_DIR="$source_dir" \
        ORV_RELEASE_BUILD_DIR="$work/build-release" "$source_dir/scripts/install" "$@" 2>&1) || status=$?
  ran=$(cat "$calls")
}
expect_status() { [ "$status" = "$1" ] || fail "$2: status $status, not $1:"$'\n'"$out"; }
expect_link() { # LINK TARGET
  [ "$(readlink "$1" 2>/dev/null)" = "$2" ] || fail "$1 names '$(readlink "$1" 2>/dev/null)', not $2"
}
expect_gone() { [ ! -e "$1" ] && [ ! -L "$1" ] || fail "$2: $1 is still there"; }
listing() { (cd "$sysroot" && find . ! -path ./calls ! -path ./etc/group | sort); }

