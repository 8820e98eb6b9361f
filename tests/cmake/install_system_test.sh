#!/usr/bin/env bash
# scripts/install and its --uninstall as an administrator runs them, with the
# system steps in a scratch root and recording stand-ins for systemd's,
# udev's and the group tools' commands and for the build
# (install_scratch_root.sh), so no systemd is needed.
# Usage: install_system_test.sh SOURCE_DIR WORK_DIR PYTHON
set -euo pipefail
source_dir=$1 work=$2 python=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

source "$(dirname "${BASH_SOURCE[0]}")/install_scratch_root.sh"

profile_link=$sysroot/etc/profile.d/orv-gentl-u3v.sh
rule_link=$sysroot/etc/udev/rules.d/60-orv-gentl-u3v.rules
unit_link=$sysroot/etc/systemd/system/orv-gentl-u3v-service.service
unit_name=orv-gentl-u3v-service.service
before=$(listing)

# --- every argument is checked before any build or system change -----------
printf x >"$work/a-file"
for case in "/proc/orv-nope|cannot be made or written" "$work/a-file|is a file, not a folder" \
            "$work/a-file/sub|cannot be made: $work/a-file is a file" \
            "$sysroot/home/user/orv|hides /home" "$sysroot/tmp/orv|private /tmp" \
            "$sysroot/opt/two words|letters, digits"; do
  prefix=${case%%|*} reason=${case#*|}
  run --prefix "$prefix"
  [ "$status" = 2 ] && [[ "$out" == "usage: "*"$reason"* ]] && [ "$(wc -l <<<"$out")" = 1 ] ||
    fail "install --prefix $prefix: status $status, not 2 with one usage line naming '$reason':"$'\n'"$out"
  [ -z "$ran" ] || fail "install --prefix $prefix ran before refusing: $ran"
done
# A staged install may go where a system install cannot.
run --prefix "$sysroot/home/user/orv" --no-system
expect_status 0 "a staged install below /home"
[ -z "$(grep -v '^cmake ' <<<"$ran")" ] || fail "a staged install made system calls: $ran"
run --uninstall --prefix "$sysroot/home/user/orv"
expect_status 0 "the staged install's uninstall"
expect_gone "$sysroot/home" "the staged install's uninstall"

# --- a system install with a prefix systemd does not read -------------------
prefix=$sysroot/opt/orv
run --prefix "$prefix/"
expect_status 0 "a system install below /opt/orv/"
[[ "$out" == *"-- Not built, as ORV_BUILD_TESTS is OFF"*"u3v_camera_emulator"* ]] ||
  fail "the install hid configure's line on what is not built:"$'\n'"$out"
[[ "$out" != *"Configuring done"* ]] || fail "the install showed configure's other lines"
expect_link "$profile_link" "$prefix/share/orv-gentl-u3v/orv-gentl-u3v.sh"
expect_link "$rule_link" "$prefix/lib/udev/rules.d/60-orv-gentl-u3v.rules"
expect_link "$unit_link" "$prefix/lib/systemd/system/$unit_name"
grep -qx "ExecStart=$prefix/sbin/orv-gentl-u3v-service --log-level 3" "$unit_link" ||
  fail "the linked unit does not run $prefix/sbin/orv-gentl-u3v-service"
grep -q "$prefix/lib/orv-gentl-u3v\"" "$profile_link" || fail "the snippet does not name $prefix/lib/orv-gentl-u3v"
for call in "groupadd --system orv-gentl-u3v" "udevadm control --reload" "systemctl daemon-reload" \
            "systemctl enable $unit_name" "systemctl restart $unit_name"; do
  grep -qxF "$call" <<<"$ran" || fail "the system install did not run '$call':"$'\n'"$ran"
done

# --- an uninstall with a mistyped prefix touches nothing --------------------
for wrong in "$sysroot/opt/nothing" "$sysroot/opt"; do
  run --uninstall --prefix "$wrong"
  [ "$status" = 1 ] && [[ "$out" == *"nothing to remove below $wrong"*"nothing was changed"* ]] ||
    fail "uninstall --prefix $wrong: status $status, not 1 saying nothing is installed there:"$'\n'"$out"
  [ -z "$ran" ] || fail "uninstall --prefix $wrong made calls: $ran"
  expect_link "$unit_link" "$prefix/lib/systemd/system/$unit_name"
done
# --no-system would leave the links behind: refused before anything is done.
run --uninstall --no-system --prefix "$prefix"
[ "$status" = 2 ] && [[ "$out" == "usage: "*"uninstall without it"* ]] || fail "uninstall --no-system of a system install:"$'\n'"$out"
[ -z "$ran" ] || fail "a refused uninstall made calls: $ran"

# --- a staged install beside it, uninstalled without --no-system ------------
staged=$sysroot/opt/staged
run --prefix "$staged" --no-system
expect_status 0 "a staged install"
run --uninstall --prefix "$staged"
expect_status 0 "the staged install's uninstall without --no-system"
[ -z "$ran" ] || fail "the staged install's uninstall made system calls: $ran"
grep -q '^orv-gentl-u3v:' "$sysroot/etc/group" || fail "the staged install's uninstall deleted the group"
expect_link "$unit_link" "$prefix/lib/systemd/system/$unit_name"
expect_gone "$staged" "the staged install's uninstall"

# --- a second install elsewhere takes the links; the first one's uninstall leaves them
second=$sysroot/opt/second
run --prefix "$second"
expect_status 0 "a second system install"
grep -q '^groupadd' <<<"$ran" && fail "the second install made the group again: $ran"
run --uninstall --prefix "$prefix"
expect_status 0 "the first install's uninstall under the second"
expect_link "$profile_link" "$second/share/orv-gentl-u3v/orv-gentl-u3v.sh"
expect_link "$rule_link" "$second/lib/udev/rules.d/60-orv-gentl-u3v.rules"
expect_link "$unit_link" "$second/lib/systemd/system/$unit_name"
grep -qE '^systemctl disable|^groupdel' <<<"$ran" && fail "the first uninstall stopped the second's service or group: $ran"
grep -q '^orv-gentl-u3v:' "$sysroot/etc/group" || fail "the group went while the second install's rule grants it"
[[ "$out" == *"stays"* ]] || fail "the first uninstall did not say what stays:"$'\n'"$out"
expect_gone "$prefix" "the first install's uninstall"

# --- the second one, installed as /opt/second/ and uninstalled through .. ---
run --uninstall --prefix "$sysroot/opt/x/../second/"
expect_status 0 "the uninstall through .."
for link in "$profile_link" "$rule_link" "$unit_link"; do expect_gone "$link" "the uninstall through .."; done
grep -qxF "systemctl disable --now $unit_name" <<<"$ran" || fail "the service was not stopped: $ran"
grep -qxF "groupdel orv-gentl-u3v" <<<"$ran" || fail "the group the first install made was not removed: $ran"
[ "$(listing)" = "$before" ] || fail "the scratch root after the uninstalls differs:"$'\n'"$(diff <(echo "$before") <(listing))"

# --- a group that was there before stays ------------------------------------
echo "orv-gentl-u3v:x:500:alice" >>"$sysroot/etc/group"
run --prefix "$sysroot/usr/local"
expect_status 0 "a system install below /usr/local"
grep -q '^groupadd' <<<"$ran" && fail "the install made a group that existed: $ran"
expect_gone "$unit_link" "an install below /usr/local (systemd reads its unit there)"
run --uninstall --prefix "$sysroot/usr/local"
expect_status 0 "the uninstall of /usr/local"
grep -qx "orv-gentl-u3v:x:500:alice" "$sysroot/etc/group" || fail "the uninstall removed a group it did not make"
grep -qxF "systemctl disable --now $unit_name" <<<"$ran" || fail "the /usr/local service was not stopped: $ran"
[ "$(listing)" = "$before" ] || fail "the scratch root after /usr/local differs:"$'\n'"$(diff <(echo "$before") <(listing))"

# --- folders that hold a user's file stay, said, and go once empty ----------
run --prefix "$prefix"
echo mine >"$prefix/lib/orv-gentl-u3v/notes.txt"
echo mine >"$sysroot/etc/udev/rules.d/99-local.rules"
run --uninstall --prefix "$prefix"
expect_status 0 "an uninstall with a user's files"
[[ "$out" == *"$prefix/lib/orv-gentl-u3v stays: it holds $prefix/lib/orv-gentl-u3v/notes.txt, which the install did not put there"* ]] ||
  fail "the uninstall did not say why the producer's folder stays:"$'\n'"$out"
[[ "$out" == *"$sysroot/etc/udev/rules.d stays"* ]] || fail "the uninstall did not say why rules.d stays:"$'\n'"$out"
[[ "$out" != *"removed what the install put below"* ]] || fail "the uninstall said all was removed:"$'\n'"$out"
[ -f "$prefix/lib/orv-gentl-u3v/notes.txt" ] || fail "the user's file went"
# A shared system folder that holds other rules is not waited for: it stays for good.
rm "$prefix/lib/orv-gentl-u3v/notes.txt" "$sysroot/etc/udev/rules.d/99-local.rules"
rmdir "$sysroot/etc/udev/rules.d" "$sysroot/etc/udev"
run --uninstall --prefix "$prefix"
expect_status 0 "a second uninstall once the user's file went"
expect_gone "$prefix" "the second uninstall"
[ "$(listing)" = "$before" ] || fail "the scratch root after the second uninstall differs:"$'\n'"$(diff <(echo "$before") <(listing))"

# --- a record changed after the install: nothing outside is touched -------
# Whoever could write the record would have root's uninstall remove, stop or
# delete what they name: each changed line stops the uninstall before any change.
run --prefix "$prefix"
expect_status 0 "the install before the changed records"
record=$prefix/share/orv-gentl-u3v/installed-files
outside=$work/outside
mkdir -p "$outside/empty"
echo "* * * * * root true" >"$outside/victim"
ln -s "$prefix/bin/orv-gentl-consumer" "$outside/link-in"
ln -s "$outside" "$prefix/share/escape"
echo "sudo:x:27:alice" >>"$sysroot/etc/group"
cp "$record" "$work/pristine-record"
outside_before=$(cd "$outside" && find . -printf '%p %y %l\n' | sort)
for line in "file $outside/victim" "file $prefix/../../../outside/victim" "file $prefix/share/escape/victim" \
            "dir $outside/empty" "dir $prefix/share/escape/empty" "link $outside/link-in" \
            "system-dir $outside/empty" "group sudo" "unit ssh.service" "something else"; do
  cp "$work/pristine-record" "$record"
  echo "$line" >>"$record"
  run --uninstall --prefix "$prefix"
  [ "$status" = 1 ] && [[ "$out" == *"lists '$line'"*"nothing was changed"* ]] && [ "$(wc -l <<<"$out")" = 1 ] ||
    fail "uninstall with '$line' in the record: status $status, not 1 with one line naming it:"$'\n'"$out"
  [ -z "$ran" ] || fail "uninstall with '$line' in the record made calls: $ran"
  [ "$(cd "$outside" && find . -printf '%p %y %l\n' | sort)" = "$outside_before" ] ||
    fail "uninstall with '$line' in the record changed $outside"
  grep -q '^sudo:' "$sysroot/etc/group" || fail "uninstall with '$line' in the record deleted the group sudo"
  expect_link "$unit_link" "$prefix/lib/systemd/system/$unit_name"
  [ -f "$prefix/bin/orv-gentl-consumer" ] || fail "uninstall with '$line' in the record removed the install's files"
done
cp "$work/pristine-record" "$record"
rm "$prefix/share/escape"
sed -i '/^sudo:/d' "$sysroot/etc/group"

# --- root works only where no other user can change its files --------------
# Each row: how another user gets a hold, how it is taken back, what the refusal names.
if [ "$(id -u)" = 0 ]; then
  mkdir -p "$outside/share"
  for case in "chmod o+w $prefix/share/orv-gentl-u3v|chmod o-w $prefix/share/orv-gentl-u3v|$prefix/share/orv-gentl-u3v may be written by users other than root" \
              "chown 65534 $prefix/lib|chown 0 $prefix/lib|$prefix/lib belongs to" \
              "chown 65534 $record|chown 0 $record|$record belongs to" \
              "chmod g+w $sysroot/opt|chmod g-w $sysroot/opt|$sysroot/opt may be written" \
              "chmod o+w $prefix|chmod o-w $prefix|$prefix may be written" \
              "mv $prefix/share/orv-gentl-u3v $outside/share/ && ln -s $outside/share/orv-gentl-u3v $prefix/share/|rm $prefix/share/orv-gentl-u3v && mv $outside/share/orv-gentl-u3v $prefix/share/|$prefix/share/orv-gentl-u3v leads to $outside/share/orv-gentl-u3v"; do
    IFS='|' read -r hold undo reason <<<"$case"
    eval "$hold"
    state=$(listing)
    for arguments in "--prefix $prefix" "--prefix $prefix --no-system" "--uninstall --prefix $prefix"; do
      run $arguments
      [ "$status" = 2 ] && [[ "$out" == "usage: "*"$reason"* ]] && [ "$(wc -l <<<"$out")" = 1 ] ||
        fail "$arguments after '$hold': status $status, not 2 with one usage line naming '$reason':"$'\n'"$out"
      [ -z "$ran" ] || fail "$arguments after '$hold' ran before refusing: $ran"
      [ "$(listing)" = "$state" ] || fail "$arguments after '$hold' changed the scratch root"
    done
    eval "$undo"
  done
  # A sticky folder above, such as /tmp, lets no one rename what is root's.
  chmod 1777 "$sysroot/opt"
  run --prefix "$prefix"
  expect_status 0 "a re-install below a sticky /opt"
  chmod 755 "$sysroot/opt"
fi

# --- links planted for the names of new files are never written through ----
# The names an install's new files would take are foreseeable from its
# process id alone: here the process waits (on a fifo) until links named for
# its id stand beside the installed file and the record, pointing at a file
# of the planter's choice.
tree=$source_dir/scripts/lib/install_tree.sh
planted=$work/planted/usr
mkdir -p "$work/planted-stage/sbin"
echo first >"$work/planted-stage/sbin/program"
"$tree" place "$work/planted-stage" "$planted" >/dev/null
echo second >"$work/planted-stage/sbin/program"
mkfifo "$work/go"
for action in place record; do
  echo "* * * * * root true" >"$outside/crontab"
  (
    read -r _ <"$work/go"
    case $action in
      place) exec "$tree" place "$work/planted-stage" "$planted" ;;
      record) exec "$tree" record "$planted" "system-dir $sysroot/etc/udev" ;;
    esac
  ) >/dev/null &
  pid=$!
  for file in "$planted/sbin/program" "$planted/share/orv-gentl-u3v/installed-files"; do
    ln -sfn "$outside/crontab" "$file.orv-new.$pid"
  done
  echo go >"$work/go"
  wait "$pid" || fail "install_tree.sh $action with planted links: status $?"
  [ "$(cat "$outside/crontab")" = "* * * * * root true" ] ||
    fail "install_tree.sh $action wrote through a planted link:"$'\n'"$(cat "$outside/crontab")"
  [ -f "$planted/share/orv-gentl-u3v/installed-files" ] && [ ! -L "$planted/share/orv-gentl-u3v/installed-files" ] ||
    fail "install_tree.sh $action left the record as a link"
  rm -f "$planted"/sbin/*.orv-new.* "$planted"/share/orv-gentl-u3v/*.orv-new.*
done
[ "$(cat "$planted/sbin/program")" = second ] || fail "the install with planted links did not place the new program"
grep -qx "system-dir $sysroot/etc/udev" "$planted/share/orv-gentl-u3v/installed-files" ||
  fail "the record with planted links lost its new entry"
# A writer of the folder who swaps the fresh name for a link between its
# making and its filling (a stand-in mktemp does it at once) changes nothing
# but that name either.
racing=$work/racing
mkdir -p "$racing"
cat >"$racing/mktemp" <<STANDIN
#!/usr/bin/env bash
name=\$($(command -v mktemp) "\$@") || exit
case "\$name" in *.orv-new.*) rm -f -- "\$name"; ln -s "$outside/crontab" "\$name" ;; esac
printf '%s\\n' "\$name"
STANDIN
chmod +x "$racing/mktemp"
for action in place record; do
  echo "* * * * * root true" >"$outside/crontab"
  case $action in
    place) PATH="$racing:$PATH" "$tree" place "$work/planted-stage" "$planted" ;;
    record) PATH="$racing:$PATH" "$tree" record "$planted" "system-dir $sysroot/etc/profile.d" ;;
  esac >/dev/null || fail "install_tree.sh $action with a racing link: status $?"
  [ "$(cat "$outside/crontab")" = "* * * * * root true" ] ||
    fail "install_tree.sh $action wrote through a link swapped in for its fresh name:"$'\n'"$(cat "$outside/crontab")"
  rm -f "$planted"/sbin/*.orv-new.* "$planted"/share/orv-gentl-u3v/*.orv-new.*
done
grep -qx "system-dir $sysroot/etc/profile.d" "$planted/share/orv-gentl-u3v/installed-files" ||
  fail "the record written beside a racing link lost its new entry"
rm -rf "$work/planted"

# --- without root and without sudo: the first command says it needs root --
if [ "$(id -u)" = 0 ] && ! PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v sudo >/dev/null; then
  for arguments in "" "--prefix $prefix --no-system" "--uninstall --prefix $prefix"; do
    status=0
    out=$(cd / && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin ORV_GENTL_TEST_ROOT="$sysroot" HOME=/nonexistent \
          setpriv --reuid=65534 --regid=65534 --clear-groups "$source_dir/scripts/install" $arguments 2>&1) || status=$?
    [ "$status" = 1 ] && [[ "$out" == "scripts/install: "*"needs root, and sudo is not installed: run scripts/install as root"* ]] &&
      [ "$(wc -l <<<"$out")" = 1 ] ||
      fail "scripts/install $arguments as nobody without sudo: status $status, not 1 with one line saying it needs root:"$'\n'"$out"
  done
  expect_link "$unit_link" "$prefix/lib/systemd/system/$unit_name"
fi

run --uninstall --prefix "$prefix"
expect_status 0 "the uninstall after the refused ones"
rm -rf "$outside"
[ "$(listing)" = "$before" ] || fail "the scratch root after the refused cases differs:"$'\n'"$(diff <(echo "$before") <(listing))"

if ((failures)); then
  echo "$failures failures"
  exit 1
fi
echo "all install cases passed"
