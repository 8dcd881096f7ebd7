#!/usr/bin/env bash
# Runs every test: the format of the sources, the native build under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the win32 and win64 builds under Wine (each with
# its own private prefix), then the release package made from those two builds,
# FFmpeg recording from the capture device with both of them, the capture device
# under faults between its processes and hostile contents of its section, and a
# minute of the capture device's soak.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# The builds and the Wine prefixes (one at a time, three at once for the device's
# soak) take about 6 GB; a full disk shows up later as failures far from their
# cause, so say it first.
free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
[ "$free_mb" -ge 6144 ] || echo "test.sh: only $free_mb MB free here; a full run needs about 6 GB" >&2

# Each stage says how long it took, and the run ends with all of them: the test
# command must stay well within CI's bound on a machine of two cores.
times=()
stage_start=$SECONDS
stage() {
  [ -z "${stage_name:-}" ] || times+=("$stage_name $((SECONDS - stage_start)) s")
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "=== $1 ==="
}
report_times() {
  stage ""
  echo "test.sh: ${times[*]/%/;} in all $SECONDS s"
}
trap report_times EXIT

stage format
./scripts/format-check.sh

jobs=$(nproc)
presets=${WS_PRESETS:-native tsan win32 win64}
for preset in $presets; do
  stage "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j 4
done
# The release package made from the two Windows builds, used as a user would.
if [[ " $presets " == *" win32 "* && " $presets " == *" win64 "* ]]; then
  stage package
  ./tests/package/package_test.sh
  stage "FFmpeg capture"
  ./tests/device/ffmpeg_capture_test.sh
  stage "capture device faults"
  ./tests/device/device_faults_test.sh
  stage "capture device soak"
  ./tests/device/device_soak_test.sh 60
fi
# Each fuzz target for a short bound over its seed corpus.
stage fuzz
./scripts/fuzz.sh "${WS_FUZZ_SECONDS:-20}"
