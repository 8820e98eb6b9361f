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
TMPDIR=$dir LD_PRELOAD="libumockdev-preload.so.0${LD_PRELOAD:+:$LD_PRELOAD}" "$@"
status=$?
rm -rf "$dir"
exit $status
