# Sourced by the regsvr32 checks: the keys they look at, their failure count, and
# the registry as `reg query` shows it in the registry view $view (/reg:32 or
# /reg:64; each bitness registers in its own), through the Wine runner $wine_run.

filter_id='{0724F708-270F-4E80-85A6-F4472D5126CC}'
device_id='{AC203E23-DDDC-44D3-B237-DB0C419CD34E}'
# Where the filter mapper keeps filters of its default category, and the audio
# capture devices.
mapper_key="HKEY_CLASSES_ROOT\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance"
capture_key="HKEY_CLASSES_ROOT\\CLSID\\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\\Instance"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# reg's own output, without carriage returns.
query() { "$wine_run" reg query "$@" "$view" 2>/dev/null | tr -d '\r'; }
key_exists() { "$wine_run" reg query "$1" "$view" >/dev/null 2>&1; }
# The data of one REG_SZ or REG_DWORD value (the latter as 0x...): /ve for the
# default value, /v NAME for another.
value_of() {
  query "$1" "${@:2}" |
    awk -F'    ' '$3 == "REG_SZ" || $3 == "REG_DWORD" { print $4; found = 1 } END { exit !found }'
}
# Subkeys of a key, by their last name component.
subkeys_of() {
  local prefix="${1,,}\\" line
  query "$1" | while IFS= read -r line; do
    [[ "${line,,}" == "$prefix"* ]] && printf '%s\n' "${line:${#prefix}}"
  done
}
