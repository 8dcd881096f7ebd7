#!/usr/bin/env bash
# Registers or unregisters the built module with regsvr32 in the test run's Wine
# prefix and checks the registry through `reg query`, as a user would: the class
# keys of the filter, the capture device and its feed, the filter in the mapper's
# default category and the device in the audio capture category.
#   regsvr32_check.sh register   WINE_RUN DLL VIEW   registers twice, checks one registration
#   regsvr32_check.sh unregister WINE_RUN DLL VIEW   unregisters, checks that nothing is left
# VIEW is /reg:32 or /reg:64: each bitness registers in its own registry view.
set -u

mode=$1 wine_run=$2 dll=$3 view=$4

# Each class: its ID and the name its class key carries.
classes=(
  '{0724F708-270F-4E80-85A6-F4472D5126CC}=Wav Source Filter'
  '{AC203E23-DDDC-44D3-B237-DB0C419CD34E}=Wav Source Device'
  '{DE4BAED4-7737-4F44-B3A6-011A934ECB1D}=Wav Source Device Feed'
)
# The keys, fail, query, key_exists, value_of, subkeys_of.
. "$(dirname "$0")/regsvr32_common.sh"

check_registered() {
  local what=$1 entry class_id name class_key server_key path entries
  for entry in "${classes[@]}"; do
    class_id=${entry%%=*} name=${entry#*=}
    class_key="HKEY_CLASSES_ROOT\\CLSID\\$class_id"
    server_key="$class_key\\InprocServer32"
    [ "$(value_of "$class_key" /ve)" = "$name" ] ||
      fail "$what: $name: class key default value is '$(value_of "$class_key" /ve)'"
    path=$(value_of "$server_key" /ve)
    [ "${path,,}" = "${dll_windows,,}" ] ||
      fail "$what: $name: InprocServer32 is '$path', expected '$dll_windows'"
    [ "$(value_of "$server_key" /v ThreadingModel)" = "Both" ] ||
      fail "$what: $name: ThreadingModel is '$(value_of "$server_key" /v ThreadingModel)'"
    [ "$(subkeys_of "$class_key")" = "InprocServer32" ] ||
      fail "$what: $name: class key subkeys are '$(subkeys_of "$class_key" | tr '\n' ' ')'"
  done
  entries=$(subkeys_of "$mapper_key" | grep -ci "^$filter_id\$")
  [ "$entries" = 1 ] || fail "$what: the filter mapper holds $entries entries for the filter"
  # The device is a capture device only; the feed is not in the mapper at all.
  entries=$(subkeys_of "$capture_key" | grep -ci "^$device_id\$")
  [ "$entries" = 1 ] || fail "$what: the audio capture category holds $entries entries for the device"
  [ "$(value_of "$capture_key\\$device_id" /v FriendlyName)" = "Wav Source Device" ] ||
    fail "$what: the device's friendly name is '$(value_of "$capture_key\\$device_id" /v FriendlyName)'"
  subkeys_of "$mapper_key" | grep -qi "^$device_id\$" &&
    fail "$what: the device is in the default filter category too"
  return 0
}

# Whether any of the module's class keys or mapper entries is there.
any_left() {
  local entry
  for entry in "${classes[@]}"; do
    key_exists "HKEY_CLASSES_ROOT\\CLSID\\${entry%%=*}" && echo "the class key of ${entry#*=}"
  done
  key_exists "$mapper_key\\$filter_id" && echo "the filter mapper entry of the filter"
  key_exists "$capture_key\\$device_id" && echo "the capture category entry of the device"
  return 0
}

dll_windows=$("$wine_run" winepath -w "$dll" 2>/dev/null | tr -d '\r')
[ -n "$dll_windows" ] || { echo "FAIL: winepath gave no name for $dll" >&2; exit 1; }

case "$mode" in
  register)
    # The test run's prefix is fresh: nothing of the module is registered yet.
    left=$(any_left)
    [ -z "$left" ] || fail "before registration: $left"
    "$wine_run" regsvr32 /s "$dll_windows" || fail "regsvr32 /s exited with $?"
    check_registered "first registration"
    "$wine_run" regsvr32 /s "$dll_windows" || fail "second regsvr32 /s exited with $?"
    check_registered "second registration"
    ;;
  unregister)
    check_registered "before unregistration"
    "$wine_run" regsvr32 /u /s "$dll_windows" || fail "regsvr32 /u /s exited with $?"
    left=$(any_left)
    [ -z "$left" ] || fail "after unregistration: $left"
    # Unregistering what is not registered succeeds too.
    "$wine_run" regsvr32 /u /s "$dll_windows" || fail "second regsvr32 /u /s exited with $?"
    ;;
  *)
    echo "usage: $0 register|unregister WINE_RUN DLL VIEW" >&2
    exit 2
    ;;
esac

[ "$failures" = 0 ] && echo "$mode: all checks passed"
[ "$failures" = 0 ]
