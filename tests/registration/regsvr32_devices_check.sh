#!/usr/bin/env bash
# Several capture devices, registered with regsvr32 /i:N in the test run's Wine
# prefix as a user registers them, and checked twice: in the registry through
# `reg query` (each device's instance in the audio capture category, its friendly
# name and its number, the count the class key keeps; nothing in the other
# bitness's view) and as a capture program finds them (list_devices.exe: the
# system device enumerator lists exactly the devices registered, and each device
# BindToObject makes says its own number). Then a feed's choice of a device and no
# crosstalk, bad counts that change nothing, /u /i, and the one device of a plain
# registration again, as the other tests of the run expect it.
#   regsvr32_devices_check.sh WINE_RUN DLL VIEW OTHER_VIEW LIST_DEVICES
# VIEW is this bitness's registry view (/reg:32 or /reg:64), OTHER_VIEW the other.
set -u

wine_run=$1 dll=$2 view=$3 other_view=$4 list_devices=$5

# The keys, fail, and query, key_exists, value_of, subkeys_of in $view.
. "$(dirname "$0")/regsvr32_common.sh"
device_key="HKEY_CLASSES_ROOT\\CLSID\\$device_id"
# Our devices' instance names in the capture category, sorted.
instances() {
  local name
  subkeys_of "$capture_key" | while IFS= read -r name; do
    [ "$(value_of "$capture_key\\$name" /v CLSID)" = "$device_id" ] && echo "$name"
  done | sort
}
# Lines for devices 1 .. N, sorted: FIRST for device 1, OTHER for each k >= 2
# with every @ made k.
device_lines() {
  local n=$1 k
  {
    [ "$n" -ge 1 ] && echo "$2"
    for ((k = 2; k <= n; k++)); do echo "${3//@/$k}"; done
  } | sort
}
# What list_devices prints.
listed() { "$wine_run" "$list_devices_windows" "$@" 2>/dev/null | tr -d '\r'; }

# The devices registered are exactly 1 .. N, in the registry and to a capture
# program.
check_devices() {
  local what=$1 n=$2 k listing number count
  [ "$(instances)" = "$(device_lines "$n" "$device_id" 'Wav Source Device @')" ] ||
    fail "$what: the capture category holds '$(instances | tr '\n' ',')'"
  [ -z "$(view=$other_view instances)" ] || fail "$what: devices in the other bitness's view"
  if [ "$n" -ge 1 ]; then
    [ "$(value_of "$capture_key\\$device_id" /v FriendlyName)" = "Wav Source Device" ] ||
      fail "$what: device 1's friendly name"
    value_of "$capture_key\\$device_id" /v WavSourceDeviceNumber >/dev/null &&
      fail "$what: device 1 has a number in its bag"
  fi
  for ((k = 2; k <= n; k++)); do
    [ "$(value_of "$capture_key\\Wav Source Device $k" /v FriendlyName)" = "Wav Source Device $k" ] ||
      fail "$what: device $k's friendly name"
    number=$(value_of "$capture_key\\Wav Source Device $k" /v WavSourceDeviceNumber)
    [ "$((number))" = "$k" ] || fail "$what: device $k's bag holds the number '$number'"
  done
  count=$(value_of "$device_key" /v DeviceCount)
  if [ "$n" -ge 2 ]; then
    [ "$((count))" = "$n" ] || fail "$what: the class key keeps the count '$count'"
  else
    [ -z "$count" ] || fail "$what: the class key keeps a count ('$count') for $n device(s)"
  fi
  # The enumerator's devices, each bound and asked its number.
  listing=$(listed)
  [ "$(grep '^device ' <<<"$listing" | sort)" = "$(device_lines "$n" \
    'device 1 "Wav Source Device" none' 'device @ "Wav Source Device @" none')" ] ||
    fail "$what: the enumerator gives: $(tr '\n' ';' <<<"$listing")"
  grep -qx "devices: $n" <<<"$listing" || fail "$what: list_devices: $(tr '\n' ';' <<<"$listing")"
  echo "$what: $n device(s)"
}

regsvr32() { "$wine_run" regsvr32 "$@" "$dll_windows"; }

dll_windows=$("$wine_run" winepath -w "$dll" 2>/dev/null | tr -d '\r')
list_devices_windows=$("$wine_run" winepath -w "$list_devices" 2>/dev/null | tr -d '\r')
[ -n "$dll_windows" ] && [ -n "$list_devices_windows" ] ||
  { echo "FAIL: winepath gave no name for $dll or $list_devices" >&2; exit 1; }

# The registration fixture's plain registration: one device.
check_devices "as registered by plain regsvr32" 1
for n in 1 4 16 3; do
  regsvr32 /s "/i:$n" || fail "regsvr32 /i:$n exited with $?"
  check_devices "regsvr32 /i:$n" "$n"
done
# Plain regsvr32 keeps the count; /n /i:N calls DllInstall alone.
regsvr32 /s || fail "regsvr32 exited with $?"
check_devices "plain regsvr32 after /i:3" 3
regsvr32 /s /n /i:2 || fail "regsvr32 /n /i:2 exited with $?"
check_devices "regsvr32 /n /i:2" 2

# Bad counts: refused (regsvr32 says so and fails), nothing changed. Without /s,
# so that regsvr32 prints why.
for bad in 0 17 x '' -1 '2 x'; do
  for form in "/n /i:$bad" "/i:$bad"; do
    out=$(regsvr32 ${form%%/i:*} "/i:$bad" 2>&1)
    rc=$?
    [ "$rc" -ne 0 ] || fail "regsvr32 $form exited 0"
    grep -q 'Failed to install' <<<"$out" || fail "regsvr32 $form said: $out"
  done
done
check_devices "after the bad counts" 2

# A feed of device 2 reaches device 2 alone; device 3 is not registered.
out=$(listed --feed 2)
grep -qx 'feed 2: 0x00000000 0x00000000' <<<"$out" || fail "the feed of device 2: $out"
[ "$(grep '^device ' <<<"$out" | sort)" = "$(printf '%s\n' 'device 1 "Wav Source Device" none' \
  'device 2 "Wav Source Device 2" live')" ] || fail "a feed of device 2: $(tr '\n' ';' <<<"$out")"
out=$(listed --feed 3)
grep -qx 'feed 3: 0x80070037 -' <<<"$out" || fail "the feed of device 3, not registered: $out"
out=$(listed --feed 1)
grep -qx 'feed 1: 0x00000000 0x00000000' <<<"$out" || fail "the feed of device 1: $out"
grep -qx 'device 2 "Wav Source Device 2" none' <<<"$out" || fail "a feed of device 1 reached device 2"
echo "feeds: device 2 heard alone, device 3 refused"

# /u /i: DllInstall(FALSE), then DllUnregisterServer: nothing is left.
regsvr32 /s /u /i:2 || fail "regsvr32 /u /i:2 exited with $?"
check_devices "regsvr32 /u /i:2" 0
key_exists "$device_key" && fail "the device's class key is left"

# As the run's other tests expect it: the plain registration of one device.
regsvr32 /s || fail "regsvr32 exited with $?"
check_devices "plain regsvr32 again" 1

[ "$failures" = 0 ] && echo "devices: all checks passed"
[ "$failures" = 0 ]
