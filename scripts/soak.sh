#!/usr/bin/env bash
# The soak under Wine: for each preset, builds the DLL and graph_soak_test and runs
# it in a fresh private Wine prefix: four filters in four graphs, each pushed from a
# thread of its own for an hour of stream time, stopped and run again every three
# minutes of it, every sample's time and size checked; it prints each filter's
# stream, the wall time, and the private bytes, handles and threads at the start
# and the end, and fails on a timeline fault, on 1 MB of growth or on one handle
# or thread more. With both presets, then the capture device's rows
# (tests/device/device_soak_test.sh): a producer pushing in real time by its own
# clock, one whose clock runs 0.1 % fast and one 0.1 % slow, each for an hour
# into a capture program of each bitness, all at once.
#   ./scripts/soak.sh                 both presets, win32 then win64, then the device
#   ./scripts/soak.sh win64           one preset
# WS_SOAK_SECONDS sets the stream time of each filter and each device row
# (default 3600).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

presets=()
for arg in "$@"; do
  case "$arg" in
    win32|win64) presets+=("$arg") ;;
    *) echo "usage: $0 [win32|win64 ...]" >&2; exit 2 ;;
  esac
done
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)
seconds=${WS_SOAK_SECONDS:-3600}

. scripts/wine-prefix.sh
trap ws_prefix_down EXIT

failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset: building ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "${WS_BUILD_JOBS:-6}" \
    --target wavsource graph_soak_test device_producer device_recorder >/dev/null
  bin=$PWD/build/$preset/bin

  ws_prefix_up "$bin/wavsource.dll"
  echo "=== $preset: $seconds s of stream per filter, private Wine prefix $WINEPREFIX ==="
  rc=0
  # As the test runner does: a run that Wine itself ends with a signal is made
  # once more.
  (cd "$bin" && ws_wine graph_soak_test.exe --stream-seconds="$seconds") || rc=$?
  [ "$rc" -eq 0 ] || failed+=("$preset")
  ws_prefix_down
done
if [[ " ${presets[*]} " == *" win32 "* && " ${presets[*]} " == *" win64 "* ]]; then
  echo "=== the capture device: $seconds s per row ==="
  ./tests/device/device_soak_test.sh "$seconds" || failed+=("the capture device")
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo "soak.sh: failed for ${failed[*]}"
  exit 1
fi
echo "soak.sh: clean for ${presets[*]}"
