#!/usr/bin/env bash
# Root's install below a folder every user may write (/dev/shm, /run/lock,
# /tmp) while another user (uid 65534) acts during the build: it makes the
# prefix (or a folder above it) before root does, links bin to a folder of
# root's, brings a share of its own, swaps sbin. None of it may leave a file
# of root's outside the prefix or a folder of the other user's inside it.
# Runs in a private mount namespace with fresh file systems over those three
# folders, so the machine's own are never touched; needs root, unshare and
# setpriv (otherwise skipped: status 77). The system steps run in the
# scratch root of the install tests (install_scratch_root.sh).
# Usage: install_race_test.sh SOURCE_DIR WORK_DIR PYTHON
set -euo pipefail
if [ "$(id -u)" != 0 ] || ! command -v setpriv >/dev/null || ! unshare --mount true 2>/dev/null; then
  echo "needs root, setpriv and mount namespaces: skipped"
  exit 77
fi
if [ -z "${ORV_INSTALL_RACE_NAMESPACE:-}" ]; then
  exec env ORV_INSTALL_RACE_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
for dir in /dev/shm /run/lock /tmp; do
  mkdir -p "$dir"
  mount -t tmpfs -o mode=1777 tmpfs "$dir"
done

source_dir=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
source "$(dirname "${BASH_SOURCE[0]}")/install_scratch_root.sh"
# The install's own temporary files go into a folder of root's, not below
# the sticky folders the cases look at.
mkdir -m 0700 "$work/tmp"
export TMPDIR=$work/tmp
before=$(listing)

# A folder of root's outside every prefix, which the other user links to.
victim=$work/victim
mkdir -m 0755 "$victim"
as_other=(setpriv --reuid=65534 --regid=65534 --clear-groups)

# Each row: the prefix, the install's arguments and the first folder that
# does not exist before the install (where the other user starts); what the
# other user does during the build (@P@: the prefix, @T@: that first folder,
# @V@: the folder of root's).
doings='mkdir -m 0777 @T@; mkdir -p -m 0777 @P@; ln -s @V@ @P@/bin; mkdir -p -m 0777 @P@/share/orv-gentl-u3v;
        mv @P@/sbin @P@/sbin.root; mkdir -m 0777 @P@/sbin; echo "id > /tmp/owned" > @P@/sbin/orv-gentl-u3v-service'
for case in "/dev/shm/orv||/dev/shm/orv" "/run/lock/orv||/run/lock/orv" "/tmp/orv|--no-system|/tmp/orv" \
            "/dev/shm/deeper/orv|--no-system|/dev/shm/deeper" "/run/lock/a/orv||/run/lock/a"; do
  IFS='|' read -r prefix arguments top <<<"$case"
  sticky=$(dirname "$top")
  doing=${doings//@P@/$prefix}
  doing=${doing//@T@/$top}
  doing=${doing//@V@/$victim}
  # shellcheck disable=SC2086 # the arguments are words
  ORV_TEST_DURING_BUILD="${as_other[*]} sh -c '$doing' 2>/dev/null" \
    run --prefix "$prefix" $arguments
  expect_status 0 "the install below $prefix while another user acts"
  others=$(find "$top" ! -uid 0 -printf '%p (uid %U)\n' 2>/dev/null)
  [ -z "$others" ] || fail "install --prefix $prefix $arguments: another user's files in the prefix:"$'\n'"$others"
  [ -z "$(ls -A "$victim")" ] || fail "install --prefix $prefix $arguments: root wrote into $victim: $(ls -A "$victim")"
  [ "$(ls -A "$sticky")" = "$(basename "$top")" ] ||
    fail "install --prefix $prefix $arguments: $sticky holds $(ls -A "$sticky" | tr '\n' ' ')"
  [ "$(stat -c %a "$prefix/sbin" 2>/dev/null)" = 755 ] && [ -f "$prefix/sbin/orv-gentl-u3v-service" ] &&
    [ "$(cat "$prefix/sbin/orv-gentl-u3v-service")" = service ] ||
    fail "install --prefix $prefix $arguments: the service program is not root's"
  run --uninstall --prefix "$prefix"
  expect_status 0 "the uninstall below $prefix"
  [ -z "$(ls -A "$sticky")" ] || fail "the uninstall below $prefix left $(ls -A "$sticky" | tr '\n' ' ')in $sticky"
  rm -rf "${top:?}"
done

# A prefix the other user made before the install starts is refused, and
# root writes nothing into it.
for case in "/dev/shm/orv|" "/tmp/orv|--no-system"; do
  IFS='|' read -r prefix arguments <<<"$case"
  "${as_other[@]}" mkdir -m 0777 "$prefix"
  # shellcheck disable=SC2086 # the arguments are words
  run --prefix "$prefix" $arguments
  [ "$status" = 2 ] && [[ "$out" == "usage: "*"$prefix belongs to nobody, not to root"* ]] ||
    fail "install --prefix $prefix $arguments into another user's prefix: status $status, not 2 naming it:"$'\n'"$out"
  [ -z "$(ls -A "$prefix")" ] || fail "the refused install wrote into $prefix: $(ls -A "$prefix")"
  [ -z "$ran" ] || fail "the refused install below $prefix ran: $ran"
  rm -rf "$prefix"
done

[ "$(listing)" = "$before" ] || fail "the scratch root after the races differs:"$'\n'"$(diff <(echo "$before") <(listing))"
if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "all install race cases passed"
