#!/usr/bin/env bash
# The release package as a user gets it. Makes it with scripts/package.sh (after
# the win32 and win64 builds that is only the install and the zip), unpacks the
# zip into a temporary folder and checks what it holds (the bindings parse as
# Python 3.8 and compile with Mono's C# compiler), builds the consumer project
# (tests/package/consumer: a C and a C++ host, and a C producer of the flat API)
# against it with both mingw toolchains, runs the producers before anything is
# registered, registers the packaged DLLs in a fresh private Wine prefix with the
# packaged register.cmd (from a 32-bit and a 64-bit cmd), runs every host of both
# bitnesses, unregisters with unregister.cmd and checks that the class is gone from
# both registry views; then, in a prefix of 32-bit Windows, that only the x86 DLL
# is needed and registered. Prints a summary; the exit code is 0 only when every
# check passed.
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

class_key='HKEY_CLASSES_ROOT\CLSID\{0724F708-270F-4E80-85A6-F4472D5126CC}'
# The capture device, where capture programs list it, and the category's other
# devices of ours: "Wav Source Device 2" ...
capture_key='HKEY_CLASSES_ROOT\CLSID\{33D9A762-90C8-11D0-BD43-00A0C911CE86}\Instance'
device_key="$capture_key\{AC203E23-DDDC-44D3-B237-DB0C419CD34E}"
declare -A toolchain=([x86]=i686 [x64]=x86_64)
declare -A registry_view=([x86]=/reg:32 [x64]=/reg:64)
declare -A object_format=([x86]=pei-i386 [x64]=pei-x86-64)

summary=()
failures=0
pass() { summary+=("ok   $*"); }
fail() { summary+=("FAIL $*"); failures=$((failures + 1)); }
report() {
  echo "=== package test ==="
  printf '%s\n' "${summary[@]}"
  [ "$failures" -eq 0 ] && echo "all ${#summary[@]} checks passed" || echo "$failures of ${#summary[@]} checks failed"
}
# check WHAT LOG COMMAND...: one check, whose output is kept in LOG and shown on failure.
check() {
  local what=$1 log=$2 rc=0
  shift 2
  "$@" >"$log" 2>&1 || rc=$?
  if [ "$rc" -eq 0 ]; then
    pass "$what"
  else
    fail "$what (exit $rc)"
    tail -n 30 "$log" >&2
  fi
  return "$rc"
}
# must WHAT LOG COMMAND...: a check the later ones stand on; on failure, the summary.
must() {
  check "$@" && return 0
  report
  exit 1
}

scratch=$(mktemp -d)
. scripts/wine-prefix.sh
trap 'ws_prefix_down; rm -rf "$scratch"' EXIT

must "scripts/package.sh" "$scratch/package.log" ./scripts/package.sh
zip=$(tail -n 1 "$scratch/package.log")
version=$(basename "$zip" .zip)
version=${version#wavsource-}
package=$scratch/package
mkdir -p "$package"
must "unpacked $(basename "$zip")" "$scratch/unzip.log" \
  cmake -E chdir "$package" cmake -E tar xf "$zip"

# What the package must hold, and each binary of the right bitness.
for file in README.txt register.cmd unregister.cmd include/wav_source_push.h licenses/speexdsp.txt \
            examples/wav_push_host.cpp examples/com_ptr.h \
            examples/producers/tone_producer.c examples/producers/tone_producer.cpp \
            examples/producers/tone_producer.py examples/producers/ToneProducer.cs \
            lib/cmake/WavSource/WavSourceConfig.cmake \
            lib/cmake/WavSource/WavSourceConfigVersion.cmake \
            lib/x86/wavsource.lib lib/x64/wavsource.lib \
            bindings/python/wavsource.py bindings/csharp/WavSource.cs; do
  [ -f "$package/$file" ] || fail "the package has no $file"
done
# The resampler's licence as the source it was built from has it, named in README.txt.
check "licenses/speexdsp.txt is speexdsp's COPYING" "$scratch/licence.log" \
  cmp "$package/licenses/speexdsp.txt" "$(./scripts/fetch-speexdsp.sh)/COPYING"
check "README.txt names speexdsp 1.2.1 and its licence" "$scratch/readme.log" \
  grep -q "speexdsp 1.2.1.*BSD\|BSD.*speexdsp 1.2.1" <(tr -d '\r\n' <"$package/README.txt")
# README.txt shows each example producer whole, indented, as the package holds it.
for file in tone_producer.c tone_producer.cpp tone_producer.py ToneProducer.cs; do
  check "README.txt shows examples/producers/$file whole" "$scratch/readme-$file.log" \
    /usr/bin/python3 -c 'import sys
shown = open(sys.argv[1], newline="").read().replace("\r\n", "\n")
lines = open(sys.argv[2]).read().rstrip("\n").split("\n")
sys.exit("\n".join(("    " + l).rstrip() for l in lines) not in shown)' \
    "$package/README.txt" "$package/examples/producers/$file"
done
check "bindings/python/wavsource.py parses as Python 3.8" "$scratch/python38.log" \
  /usr/bin/python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), feature_version=(3, 8))' \
  "$package/bindings/python/wavsource.py"
check "bindings/csharp/WavSource.cs compiles (mcs, C# 6)" "$scratch/csharp.log" \
  mcs -langversion:6 -warn:4 -warnaserror+ -nologo -target:library -out:"$scratch/WavSource.dll" \
  "$package/bindings/csharp/WavSource.cs"
for arch in x86 x64; do
  for binary in bin/$arch/wavsource.dll examples/$arch/wav_push_host.exe; do
    if x86_64-w64-mingw32-objdump -f "$package/$binary" 2>/dev/null |
       grep -q "file format ${object_format[$arch]}\$"; then
      pass "$binary (${object_format[$arch]})"
    else
      fail "$binary is missing or not ${object_format[$arch]}"
    fi
  done
done

# The consumer, built against the package alone, with the DLL copied beside it.
for arch in x86 x64; do
  build=$scratch/consumer-$arch
  must "consumer configured for $arch (find_package(WavSource $version EXACT))" "$build.log" \
    cmake -S "$root/tests/package/consumer" -B "$build" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-${toolchain[$arch]}-mingw.cmake" \
          -DCMAKE_PREFIX_PATH="$package" -DWAVSOURCE_VERSION="$version"
  must "consumer built for $arch (-Wall -Wextra -Werror)" "$build.build.log" \
    cmake --build "$build" -j 6
  check "WavSource_DLL copied beside the $arch hosts" "$build.cmp.log" \
    cmp "$package/bin/$arch/wavsource.dll" "$build/wavsource.dll"
done

must "private Wine prefix" "$scratch/prefix.log" ws_prefix_new
# The flat API needs no registration: nothing is registered yet.
for arch in x86 x64; do
  check "$arch flat_host before any registration (the flat API, no COM)" \
    "$scratch/$arch-flat_host-unregistered.log" ws_wine "$scratch/consumer-$arch/flat_host.exe"
done

# registered VIEW ARCH: the class is registered in VIEW with the DLL of ARCH.
registered() {
  ws_wine reg query "$class_key\\InprocServer32" /ve "$2" | tr -d '\r' |
    grep -qiF "\\bin\\$1\\wavsource.dll"
}
# The numbered devices (2 and up) in the capture category of a view.
numbered_devices() {
  ws_wine reg query "$capture_key" "$1" | tr -d '\r' | grep -c 'Instance\\Wav Source Device [0-9]*$'
}
# unregistered: the class key and the devices' entries are gone from both views
# (reg query exits 1).
unregistered() {
  local view key rc
  for view in /reg:32 /reg:64; do
    for key in "$class_key" "$device_key"; do
      rc=0
      ws_wine reg query "$key" "$view" || rc=$?
      [ "$rc" -eq 1 ] || { echo "reg query $key $view exited $rc"; return 1; }
    done
    [ "$(numbered_devices "$view")" = 0 ] || { echo "numbered devices left in $view"; return 1; }
  done
}
# devices_registered N32 N64: devices 1 .. N of each view, with their names.
devices_registered() {
  local view n k
  for view in /reg:32 /reg:64; do
    n=$1
    [ "$view" = /reg:64 ] && n=$2
    [ "$(numbered_devices "$view")" = $((n - 1)) ] ||
      { echo "$view: $(numbered_devices "$view") numbered devices, not $((n - 1))"; return 1; }
    for ((k = 2; k <= n; k++)); do
      ws_wine reg query "$capture_key\\Wav Source Device $k" /v FriendlyName "$view" | tr -d '\r' |
        grep -qF "Wav Source Device $k" || { echo "$view: no Wav Source Device $k"; return 1; }
    done
  done
}
# host_refused ARCH N: the host of ARCH refuses device N, which neither view has.
host_refused() {
  local rc=0
  ws_wine "examples/$1/wav_push_host.exe" --tone --seconds 0.5 --device "$2" --quiet || rc=$?
  [ "$rc" -eq 1 ] || { echo "exit $rc"; return 1; }
}
registered_both() { registered x86 /reg:32 && registered x64 /reg:64; }
# The device among the audio capture devices of both views.
device_listed() {
  local view
  for view in /reg:32 /reg:64; do
    ws_wine reg query "$device_key" /v FriendlyName "$view" | tr -d '\r' |
      grep -qF 'Wav Source Device' || { echo "not listed in $view"; return 1; }
  done
}

# The hosts, with the DLLs registered by `wine cmd`: that is a 32-bit cmd here,
# which sees SysWOW64 as System32 and must reach the 64-bit regsvr32 by Sysnative.
cd "$package"
check "register.cmd (wine cmd, 32-bit)" "$scratch/register.log" ws_wine cmd /c register.cmd
check "registered: x86 DLL in the 32-bit view, x64 DLL in the 64-bit view" \
  "$scratch/registered.log" registered_both
check "registered: Wav Source Device among the audio capture devices of both views" \
  "$scratch/device-listed.log" device_listed
for arch in x86 x64; do
  for host in c_host cpp_host; do
    check "$arch $host (push, end of stream, EC_COMPLETE)" "$scratch/$arch-$host.log" \
      ws_wine "$scratch/consumer-$arch/$host.exe"
  done
  check "$arch flat_host (open, write, end, set format, close)" "$scratch/$arch-flat_host.log" \
    ws_wine "$scratch/consumer-$arch/flat_host.exe"
  check "$arch packaged wav_push_host --tone --null" "$scratch/$arch-wav_push_host.log" \
    ws_wine "examples/$arch/wav_push_host.exe" --tone --seconds 1 --null --quiet
  check "$arch packaged wav_push_host --tone --device (no capture running)" \
    "$scratch/$arch-wav_push_host-device.log" \
    ws_wine "examples/$arch/wav_push_host.exe" --tone --seconds 0.5 --device --quiet
done
# Several devices: register.cmd N registers devices 1 .. N in both views, and a
# producer of either bitness feeds a device registered in either view.
check "register.cmd 3: devices 1 to 3" "$scratch/register3.log" ws_wine cmd /c register.cmd 3
check "registered: Wav Source Device 2 and 3 in both views" "$scratch/registered3.log" \
  devices_registered 3 3
for arch in x86 x64; do
  check "$arch packaged wav_push_host --device 3" "$scratch/$arch-device3.log" \
    ws_wine "examples/$arch/wav_push_host.exe" --tone --seconds 0.5 --device 3 --quiet
  check "$arch packaged wav_push_host --device 4: not registered" "$scratch/$arch-device4.log" \
    host_refused "$arch" 4
done
if ws_wine cmd /c register.cmd 17 >"$scratch/register17.log" 2>&1; then
  fail "register.cmd 17 exited 0"
else
  pass "register.cmd 17 fails (exit $?)"
fi
check "nothing changed by the failed register.cmd 17" "$scratch/registered17.log" \
  devices_registered 3 3
x64_dll=$(ws_wine winepath -w "$package/bin/x64/wavsource.dll" | tr -d '\r')
check "regsvr32 /n /i:5 of the x64 DLL alone" "$scratch/register5.log" \
  ws_wine regsvr32 /s /n /i:5 "$x64_dll"
check "registered: 3 devices in the 32-bit view, 5 in the 64-bit one" "$scratch/registered5.log" \
  devices_registered 3 5
check "x86 packaged wav_push_host --device 5 (registered in the 64-bit view)" \
  "$scratch/x86-device5.log" \
  ws_wine examples/x86/wav_push_host.exe --tone --seconds 0.5 --device 5 --quiet
check "x86 packaged wav_push_host --device 6: in neither view" "$scratch/x86-device6.log" \
  host_refused x86 6
check "unregister.cmd (wine cmd, 32-bit)" "$scratch/unregister.log" ws_wine cmd /c unregister.cmd
check "unregistered: the class key and every device are gone from both views" \
  "$scratch/unregistered.log" unregistered

# The same from a 64-bit cmd, which finds the 64-bit regsvr32 in System32.
wine64=/usr/lib/wine/wine64
check "register.cmd from a 64-bit cmd" "$scratch/register64.log" ws_wine_on "$wine64" cmd /c register.cmd
check "registered from a 64-bit cmd: both views" "$scratch/registered64.log" registered_both
check "unregister.cmd from a 64-bit cmd" "$scratch/unregister64.log" ws_wine_on "$wine64" cmd /c unregister.cmd
check "unregistered from a 64-bit cmd: both views" "$scratch/unregistered64.log" unregistered

# A package missing a DLL fails to register, with a non-zero exit code.
cp -r "$package" "$scratch/broken" && rm "$scratch/broken/bin/x64/wavsource.dll"
cd "$scratch/broken"
if ws_wine cmd /c register.cmd >"$scratch/broken.log" 2>&1; then
  fail "register.cmd without bin/x64/wavsource.dll exited 0"
else
  pass "register.cmd without bin/x64/wavsource.dll fails (exit $?)"
fi
check "nothing registered by the failed register.cmd" "$scratch/broken-unregistered.log" unregistered

# 32-bit Windows has no SysWOW64: there only the x86 DLL is registered, so that
# package lacking the x64 DLL registers.
cd "$root"
ws_prefix_down
export WINEARCH=win32
must "private Wine prefix of 32-bit Windows" "$scratch/prefix32.log" ws_prefix_new
cd "$scratch/broken"
check "32-bit Windows: register.cmd without the x64 DLL" "$scratch/win32-register.log" \
  ws_wine cmd /c register.cmd
check "32-bit Windows: the x86 DLL registered" "$scratch/win32-registered.log" registered x86 /reg:32
check "32-bit Windows: x86 c_host" "$scratch/win32-c_host.log" ws_wine "$scratch/consumer-x86/c_host.exe"
check "32-bit Windows: unregister.cmd" "$scratch/win32-unregister.log" ws_wine cmd /c unregister.cmd
check "32-bit Windows: the class key is gone" "$scratch/win32-unregistered.log" unregistered
cd "$root"

report
[ "$failures" -eq 0 ]
