#!/usr/bin/env bash
# The main job: build the DLLs and show them loaded under Wine, answering through
# their exports.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

for preset in win32 win64; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" --target wavsource dll_smoke_test
  dir=build/$preset
  "$dir/wine-run" --make-prefix
  trap '"$dir/wine-run" --stop-prefix' EXIT
  cmake/check-imports.sh "$(grep '^CMAKE_OBJDUMP:' "$dir/CMakeCache.txt" | cut -d= -f2)" "$dir/bin/wavsource.dll"
  "$dir/wine-run" "$dir/bin/dll_smoke_test.exe"
  "$dir/wine-run" --stop-prefix
  trap - EXIT
done
