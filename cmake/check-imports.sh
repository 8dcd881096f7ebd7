#!/usr/bin/env bash
# Fails when a DLL imports anything but Windows system DLLs (a GCC runtime, say).
set -eu
objdump=$1 dll=$2
system='^(kernel32|msvcrt|ole32|oleaut32|advapi32|user32|ntdll|rpcrt4|shell32|shlwapi|version|winmm|gdi32|quartz|api-ms-win-.*)\.dll$'
names=$("$objdump" -p "$dll" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$names" ] || { echo "no import table read from $dll"; exit 1; }
bad=0
for n in $names; do
  if echo "$n" | tr 'A-Z' 'a-z' | grep -Eq "$system"; then
    echo "import ok: $n"
  else
    echo "not a system DLL: $n"; bad=1
  fi
done
exit $bad
