#!/usr/bin/env bash
# The main job: build the filter module, register it in a private Wine prefix with
# regsvr32, make a tone as a WAV file, push that file through the filter in a real
# DirectShow graph into a second WAV file, and show both as ffprobe sees them with
# a check that their audio bytes are identical.
#   WS_PRESET=win64 ./scripts/main-job.sh   runs it with the 64-bit DLL
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

preset=${WS_PRESET:-win32}
echo "=== building ($preset) ==="
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target wavsource wav_push_host >/dev/null
bin=$PWD/build/$preset/bin

. scripts/wine-prefix.sh
trap ws_prefix_down EXIT
ws_prefix_up "$bin/wavsource.dll"
echo "=== private Wine prefix: $WINEPREFIX ==="
echo "registered $bin/wavsource.dll"

cd "$ws_work"
echo "=== a 3 s tone, pushed through the filter into tone.wav ==="
ws_wine "$bin/wav_push_host.exe" --tone --seconds 3 --output tone.wav --quiet
echo "=== tone.wav pushed through the filter again, in 7 ms blocks, into copy.wav ==="
ws_wine "$bin/wav_push_host.exe" --input tone.wav --output copy.wav --block-ms 7 --quiet

for f in tone.wav copy.wav; do
  echo "=== ffprobe $f ==="
  ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,sample_fmt,duration_ts,duration \
    -of default=nw=1 "$f"
done
if cmp <(ffmpeg -v error -i tone.wav -f s16le -) <(ffmpeg -v error -i copy.wav -f s16le -); then
  echo "=== the audio bytes of tone.wav and copy.wav are identical ==="
else
  echo "=== the audio bytes differ ===" >&2
  exit 1
fi
