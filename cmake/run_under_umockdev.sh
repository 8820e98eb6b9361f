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
tsan=$(ldd "$1" 2>/dev/null | awk '/libtsan/ { print $3; exit }')
if [ -n "$tsan" ]; then
  preload="$tsan:$preload"
fi
TMPDIR=$dir LD_PRELOAD="$preload${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
status=$?
rm -rf "$dir"
exit $status
