#!/usr/bin/env bash
# Compiles the C# binding and its test with Debian's Mono compiler (C# 6, which
# every compiler of .NET Framework 4.5 and .NET 6 takes; warnings as errors) and
# runs the test with mono, whose DllImport("wavsource") loads libwavsource.so from
# LIBRARY_DIR, with PRELOAD (a sanitizer's runtime, or nothing) preloaded.
#   csharp_binding_test.sh BINDING_CS TEST_CS LIBRARY_DIR OUT_DIR PRELOAD
set -euo pipefail
binding=$1 test=$2 library_dir=$3 out=$4 preload=$5
for tool in mcs mono; do
  command -v "$tool" >/dev/null || { echo "FAIL: no $tool: run scripts/install-deps.sh"; exit 1; }
done
mkdir -p "$out"
mcs -langversion:6 -warn:4 -warnaserror+ -nologo -out:"$out/csharp_binding_test.exe" "$binding" "$test"
LD_LIBRARY_PATH=$library_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} LD_PRELOAD=$preload \
  exec mono --debug "$out/csharp_binding_test.exe"
