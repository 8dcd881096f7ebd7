#!/usr/bin/env bash
# The push benchmark under Wine: for each preset, builds the DLL and the bench,
# registers the DLL with regsvr32 in a fresh private Wine prefix, and runs the
# bench there. It prints, per block size, the ns per push of the filter in a real
# graph (into the Null Renderer, without a clock) against a minimal source on the
# same platform allocator and renderer, their ratio and our added cost; then the
# pushes per second of N filters pushed from N threads.
#   ./scripts/bench-wine.sh               both presets, win32 then win64
#   ./scripts/bench-wine.sh win64 -- --rounds 81   one preset, options for the bench
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

presets=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    win32|win64) presets+=("$1") ;;
    *) echo "usage: $0 [win32|win64 ...] [-- bench options]" >&2; exit 2 ;;
  esac
  shift
done
[ "${1:-}" = "--" ] && shift
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)
jobs=${WS_JOBS:-$(nproc)}

. scripts/wine-prefix.sh
trap ws_prefix_down EXIT

for preset in "${presets[@]}"; do
  echo "=== $preset: building ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target wavsource wine_push_bench >/dev/null
  bin=$PWD/build/$preset/bin

  ws_prefix_up "$bin/wavsource.dll"
  echo "=== $preset: private Wine prefix $WINEPREFIX ==="
  echo "=== $preset: bench ==="
  # Wine's own start-up chatter goes to stderr; the table is on stdout.
  ws_wine "$bin/wine_push_bench.exe" "$@"
  ws_prefix_down
done
