#!/usr/bin/env bash
# The benchmarks under Wine: for each preset, builds the DLL and the benches,
# registers the DLL with regsvr32 in a fresh private Wine prefix, and runs there
# - wine_push_bench: per block size, the ns per push of the filter in a real graph
#   (into the Null Renderer, without a clock) against a minimal source on the same
#   platform allocator and renderer, their ratio and our added cost; then the
#   pushes per second of N filters pushed from N threads;
# - device_bench: the capture device from a producer's push of a 10 ms block to a
#   capture program's receipt of it (median, 99th percentile) and the CPU time of
#   the device's streaming thread, against two processes handing the same blocks
#   through a shared ring and an event, and beside the device converting 44.1 kHz
#   blocks into a 48 kHz connection.
#   ./scripts/bench-wine.sh               both presets, win32 then win64, both benches
#   ./scripts/bench-wine.sh win64 --only device --device-rounds 5 --device-seconds 30
#   ./scripts/bench-wine.sh win64 -- --rounds 81   options for wine_push_bench
# Device bench options: --device-rounds N (3), --device-seconds S (20 a run),
# --device-warmup S (1, left out of each run), --device-clock graph|none (graph),
# --device-sink grabber|renderer (grabber: the capture program's sink is the
# Sample Grabber; renderer: a Null Renderer after it, which schedules each sample).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: $0 [win32|win64 ...] [--only push|device] [--device-rounds N]" \
    "[--device-seconds S] [--device-warmup S] [--device-clock graph|none]" \
    "[--device-sink grabber|renderer]" \
    "[-- push bench options]" >&2
  exit 2
}

presets=()
only=""
device_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  case "$1" in
    win32|win64) presets+=("$1") ;;
    --only)
      [ $# -ge 2 ] && [[ "$2" =~ ^(push|device)$ ]] || usage
      only=$2
      shift ;;
    --device-rounds|--device-seconds|--device-warmup)
      [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+(\.[0-9]+)?$ ]] || usage
      device_args+=("--${1#--device-}" "$2")
      shift ;;
    --device-clock)
      [ $# -ge 2 ] && [[ "$2" =~ ^(graph|none)$ ]] || usage
      device_args+=(--clock "$2")
      shift ;;
    --device-sink)
      [ $# -ge 2 ] && [[ "$2" =~ ^(grabber|renderer)$ ]] || usage
      device_args+=(--sink "$2")
      shift ;;
    *) usage ;;
  esac
  shift
done
[ "${1:-}" = "--" ] && shift
[ ${#presets[@]} -gt 0 ] || presets=(win32 win64)
jobs=${WS_JOBS:-$(nproc)}
./scripts/install-deps.sh

. scripts/wine-prefix.sh
trap ws_prefix_down EXIT

# Starts a wineserver for $WINEPREFIX that stays until the prefix goes, and sets
# server_pid: the device bench reads the server's CPU time, since the server does
# the work of every wait and event of every process. Waits, with a bound, until it
# holds the prefix's lock, so that no program starts a server of its own meanwhile.
ws_own_server() {
  local tries
  wineserver -w
  wineserver -f -p &
  server_pid=$!
  for ((tries = 0; tries < 100; ++tries)); do
    grep -q "^[0-9]*: POSIX *ADVISORY *WRITE $server_pid " /proc/locks && return 0
    sleep 0.1
  done
  echo "the wineserver for $WINEPREFIX did not start" >&2
  return 1
}

for preset in "${presets[@]}"; do
  echo "=== $preset: building ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target wavsource wine_push_bench device_bench \
    >/dev/null
  bin=$PWD/build/$preset/bin

  ws_prefix_up "$bin/wavsource.dll"
  echo "=== $preset: private Wine prefix $WINEPREFIX ==="
  # Wine's own start-up chatter goes to stderr; the tables are on stdout.
  if [ "$only" != device ]; then
    echo "=== $preset: push bench ==="
    ws_wine "$bin/wine_push_bench.exe" "$@"
  fi
  if [ "$only" != push ]; then
    echo "=== $preset: device bench ==="
    ws_own_server
    ws_wine "$bin/device_bench.exe" --server-pid "$server_pid" ${device_args[@]+"${device_args[@]}"}
  fi
  ws_prefix_down
done
