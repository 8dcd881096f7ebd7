#!/usr/bin/env bash
# Every benchmark, each printing its tables: the native push against memcpy and
# GStreamer's appsrc (wall time, callgrind instruction counts, scaling over
# threads, heap per filter), then the 32- and 64-bit DLLs under Wine: the push
# against a minimal source of the bench's own on the same platform allocator and
# renderer, and the capture device's latency and CPU against a shared ring and an
# event between two processes, unconverted and converting 44.1 kHz into 48 kHz.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/bench-native.sh
echo
./scripts/bench-wine.sh
