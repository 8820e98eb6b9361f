#!/usr/bin/env bash
# The files the installation puts beside the programs: the udev rule that
# lets users stream (its syntax, and what its match takes and leaves), and
# the systemd unit (checked by systemd-analyze verify where that program
# exists, with its program pointing at the build's).
# Usage: installed_files_test.sh RULE UNIT PROGRAM WORK_DIR
set -euo pipefail
rule=$1 unit=$2 program=$3 work=$4
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the udev rule -----------------------------------------------------------
# Every line is a comment, blank, or comma-separated KEY[{ARG}] OP "VALUE" items
# of keys udev knows, with the operators each kind allows.
item='[[:space:]]*[A-Z_]+(\{[A-Za-z0-9_]+\})?[[:space:]]*(==|!=|=|\+=|-=|:=)[[:space:]]*"[^"]*"[[:space:]]*'
known_keys=' ACTION SUBSYSTEM ENV DEVTYPE GOTO LABEL IMPORT GROUP MODE TAG ATTR ATTRS KERNEL '
labels=() gotos=()
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in ''|'#'*) continue ;; esac
  [[ "$line" =~ ^($item)(,$item)*$ ]] || { fail "rule line does not parse: $line"; continue; }
  rest=$line
  while [[ "$rest" =~ ^[[:space:]]*([A-Z_]+)(\{[A-Za-z0-9_]+\})?[[:space:]]*(==|!=|=|\+=|-=|:=)[[:space:]]*\"([^\"]*)\"[[:space:]]*,?(.*)$ ]]; do
    key=${BASH_REMATCH[1]} op=${BASH_REMATCH[3]} value=${BASH_REMATCH[4]} rest=${BASH_REMATCH[5]}
    [[ "$known_keys" == *" $key "* ]] || fail "unknown key $key in: $line"
    case "$key" in
      ACTION|SUBSYSTEM|DEVTYPE|KERNEL|ATTRS) [[ "$op" == "==" || "$op" == "!=" ]] || fail "$key takes == or !=: $line" ;;
      GROUP|MODE|GOTO|LABEL|IMPORT) [[ "$op" == "=" ]] || fail "$key takes =: $line" ;;
    esac
    [ "$key" = LABEL ] && labels+=("$value")
    [ "$key" = GOTO ] && gotos+=("$value")
  done
done <"$rule"
for target in "${gotos[@]}"; do
  [[ " ${labels[*]} " == *" $target "* ]] || fail "GOTO $target has no LABEL"
done

# The granting line: the USB3 Vision control interface, group, mode and seat access.
grant=$(grep -E '^ENV\{ID_USB_INTERFACES\}=="' "$rule" | grep -F 'MODE=' || true)
[ -n "$grant" ] || fail "no line grants access by ID_USB_INTERFACES"
for part in 'GROUP="orv-gentl-u3v"' 'MODE="0660"' 'TAG+="uaccess"'; do
  [[ "$grant" == *"$part"* ]] || fail "the granting line lacks $part: $grant"
done
grep -qE '^ENV\{DEVTYPE\}!="usb_device", GOTO=' "$rule" || fail "the rule is not limited to USB devices"
pattern=$(sed -E 's/^ENV\{ID_USB_INTERFACES\}=="([^"]*)".*/\1/' <<<"$grant")
# udev matches with shell-style globs: the same as bash's [[ == ]] on these.
while read -r expected interfaces what; do
  if [[ "$interfaces" == $pattern ]]; then got=match; else got=none; fi
  [ "$got" = "$expected" ] || fail "$what ($interfaces): expected $expected, got $got"
done <<'CASES'
match :ef0500:ef0501:ef0502: a USB3 Vision camera (control, event, streaming)
match :ef0500:ef0502: a camera without an event interface
match :0e0100:ef0500:ef0502: a camera whose control interface is not the first
none  :0e0100:0e0200: a UVC webcam
none  :ef0501:ef0502: event and streaming interfaces without the control interface
none  :ef0501: a device of the same class and subclass with another protocol
none  :ffef0500: a vendor class that only ends in the same digits
none  :ef05000: a longer triple
CASES
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify "$rule" || fail "udevadm verify refused the rule"
else
  echo "udevadm verify is not available: the rule was checked by this script only"
fi

# --- the systemd unit --------------------------------------------------------
for setting in 'ExecStart=/.* --log-level 3$' 'NoNewPrivileges=yes' 'PrivateTmp=yes' 'ProtectHome=yes' \
               'ProtectSystem=full' 'RuntimeDirectory=orv-gentl-u3v' 'CacheDirectory=orv-gentl-u3v' \
               'RestrictAddressFamilies=.*AF_UNIX' 'RestrictAddressFamilies=.*AF_NETLINK' 'KillSignal=SIGTERM'; do
  grep -qE "^$setting" "$unit" || fail "the unit lacks $setting"
done
# What would take USB, hot-plug or the usbfs limit from the service.
for setting in ProtectKernelTunables PrivateDevices DeviceAllow ProtectClock PrivateNetwork DynamicUser User; do
  ! grep -qE "^$setting=" "$unit" || fail "the unit sets $setting, which the service cannot run with"
done
skipped=0
if command -v systemd-analyze >/dev/null; then
  mkdir -p "$work"
  checked="$work/$(basename "$unit")"
  sed -E "s|^ExecStart=[^ ]+|ExecStart=$program|" "$unit" >"$checked"
  if ! output=$(systemd-analyze verify "$checked" 2>&1) || [ -n "$output" ]; then
    fail "systemd-analyze verify: $output"
  fi
else
  echo "systemd-analyze is not installed: the unit's verification is skipped"
  skipped=1
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
((skipped)) && exit 77
echo "all checks passed"
