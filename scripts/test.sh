#!/usr/bin/env bash
# Runs every test: the native build under AddressSanitizer and UndefinedBehaviorSanitizer,
# then the win32 and win64 builds under Wine (each with its own private prefix).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

jobs=$(nproc)
presets=${WS_PRESETS:-native tsan win32 win64}
for preset in $presets; do
  echo "=== $preset ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j 4
done
# Each fuzz target for a short bound over its seed corpus.
./scripts/fuzz.sh "${WS_FUZZ_SECONDS:-20}"
