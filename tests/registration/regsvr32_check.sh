#!/usr/bin/env bash
# Registers or unregisters the built module with regsvr32 in the test run's Wine
# prefix and checks the registry through `reg query`, as a user would.
#   regsvr32_check.sh register   WINE_RUN DLL VIEW   registers twice, checks one registration
#   regsvr32_check.sh unregister WINE_RUN DLL VIEW   unregisters, checks that nothing is left
# VIEW is /reg:32 or /reg:64: each bitness registers in its own registry view.
set -u

mode=$1 wine_run=$2 dll=$3 view=$4

class_id='{0724F708-270F-4E80-85A6-F4472D5126CC}'
class_key="HKEY_CLASSES_ROOT\\CLSID\\$class_id"
server_key="$class_key\\InprocServer32"
# Where the filter mapper keeps filters of its default category.
mapper_key="HKEY_CLASSES_ROOT\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# reg's own output, without carriage returns.
query() { "$wine_run" reg query "$@" "$view" 2>/dev/null | tr -d '\r'; }
key_exists() { "$wine_run" reg query "$1" "$view" >/dev/null 2>&1; }
# The data of one REG_SZ value: /ve for the default value, /v NAME for another.
value_of() {
  query "$1" "${@:2}" | awk -F'    ' '$3 == "REG_SZ" { print $4; found = 1 } END { exit !found }'
}
# Subkeys of a key, by their last name component.
subkeys_of() {
  local prefix="${1,,}\\" line
  query "$1" | while IFS= read -r line; do
    [[ "${line,,}" == "$prefix"* ]] && printf '%s\n' "${line:${#prefix}}"
  done
}

check_registered() {
  local what=$1
  [ "$(value_of "$class_key" /ve)" = "Wav Source Filter" ] ||
    fail "$what: class key default value is '$(value_of "$class_key" /ve)'"
  local path
  path=$(value_of "$server_key" /ve)
  [ "${path,,}" = "${dll_windows,,}" ] || fail "$what: InprocServer32 is '$path', expected '$dll_windows'"
  [ "$(value_of "$server_key" /v ThreadingModel)" = "Both" ] ||
    fail "$what: ThreadingModel is '$(value_of "$server_key" /v ThreadingModel)'"
  [ "$(subkeys_of "$class_key")" = "InprocServer32" ] ||
    fail "$what: class key subkeys are '$(subkeys_of "$class_key" | tr '\n' ' ')'"
  local entries
  entries=$(subkeys_of "$mapper_key" | grep -ci "^$class_id\$")
  [ "$entries" = 1 ] || fail "$what: the filter mapper holds $entries entries for the filter"
}

dll_windows=$("$wine_run" winepath -w "$dll" 2>/dev/null | tr -d '\r')
[ -n "$dll_windows" ] || { echo "FAIL: winepath gave no name for $dll" >&2; exit 1; }

case "$mode" in
  register)
    # The test run's prefix is fresh: nothing of the filter is registered yet.
    key_exists "$class_key" && fail "the class key exists before registration"
    "$wine_run" regsvr32 /s "$dll_windows" || fail "regsvr32 /s exited with $?"
    check_registered "first registration"
    "$wine_run" regsvr32 /s "$dll_windows" || fail "second regsvr32 /s exited with $?"
    check_registered "second registration"
    ;;
  unregister)
    key_exists "$class_key" || fail "the class key is missing before unregistration"
    "$wine_run" regsvr32 /u /s "$dll_windows" || fail "regsvr32 /u /s exited with $?"
    key_exists "$class_key" && fail "the class key is still there"
    key_exists "$mapper_key\\$class_id" && fail "the filter mapper entry is still there"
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
