#!/bin/sh
# Runs a test program under the umockdev preload from its first instruction,
# with a TMPDIR of its own that is removed afterwards (a testbed whose owner
# crashed leaves its folder there). The folder stays short: umockdev puts
# Unix sockets below it, and their paths are limited to 107 bytes.
base=${TMPDIR:-/tmp}
if [ ${#base} -gt 40 ] || [ ! -d "$base" ]; then
  base=/tmp
fi
dir=$(mktemp -d "$base/orv-usb.XXXXXX") || exit 1
# The preload's close() ends in the C library's close, past ThreadSanitizer's
# interceptor when the preload comes first: ThreadSanitizer would never see a
# descriptor closed, and would take each reuse of a number for a race with
# its earlier life. With its runtime first, every close passes through it on
# the way to the preload. (The processes the program starts inherit the order.)
preload=libumockdev-preload.so.0
# umockdev's preload changes its tables of emulated descriptors without a
# lock: the turns library (ORV_PRELOAD_TURNS, set by CTest) goes in front of
# it so that the opens and closes that change them take turns in a process
# (tests/support/usb_camera/preload_file_table_turns.c).
if [ -n "$ORV_PRELOAD_TURNS" ]; then
  if [ ! -f "$ORV_PRELOAD_TURNS" ]; then
    echo "run_under_umockdev.sh: ORV_PRELOAD_TURNS names no file: $ORV_PRELOAD_TURNS" >&2
    exit 1
  fi
  preload="$ORV_PRELOAD_TURNS:$preload"
fi
tsan=$(ldd "$1" 2>/dev/null | awk '/libtsan/ { print $3; exit }')
if [ -n "$tsan" ]; then
  preload="$tsan:$preload"
fi
TMPDIR=$dir LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
status=$?
rm -rf "$dir"
exit $status
