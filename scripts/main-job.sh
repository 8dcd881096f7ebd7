#!/usr/bin/env bash
# The main job: build the filter module, register it in a private Wine prefix with
# regsvr32, make a tone as a WAV file, push that file through the filter in a real
# DirectShow graph into a second WAV file, and show both as ffprobe sees them with
# a check that their audio bytes are identical. Then push the same tone into the
# Wav Source Device from one process while FFmpeg (scripts/fetch-ffmpeg.sh)
# records it in another, show the recording as ffprobe sees it, and check that it
# holds the tone's bytes as one contiguous run.
#   WS_PRESET=win64 ./scripts/main-job.sh   runs it with the 64-bit DLL and FFmpeg
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

preset=${WS_PRESET:-win32}
echo "=== building ($preset) ==="
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" --target wavsource wav_push_host >/dev/null
bin=$PWD/build/$preset/bin
ffmpeg_exe=$(./scripts/fetch-ffmpeg.sh "$preset")

. scripts/wine-prefix.sh
. scripts/capture-tools.sh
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

echo "=== the tone pushed into the Wav Source Device by one process, recorded by FFmpeg in another ==="
ws_build_capture_check "$ws_work/capture_check"
loader=$(ws_loader "$preset")
# The same 3 s tone as tone.wav, fed in real time; its progress (on stderr) says it
# is pushing. Every wait is bounded: the programs by timeout, the progress by ws_await.
(
  ws_wine_on timeout 30 "$loader" "$bin/wav_push_host.exe" --tone --seconds 3 --device \
    </dev/null >push.out 2>push.err
  echo "$?" >push.rc
) &
producer=$!
if ! ws_await --pid "$producer" push.err $'\r' '^fed ' 20; then
  echo "=== the producer did not start pushing ===" >&2
  cat push.err >&2
  exit 1
fi
ws_wine_on timeout 30 "$loader" "$ffmpeg_exe" -hide_banner -nostdin -loglevel error -y \
  -f dshow -i "audio=Wav Source Device" -t 1 -c copy capture.nut </dev/null
wait "$producer"
tr -d '\r' <push.out
[ "$(cat push.rc)" -eq 0 ] || { echo "=== the producer failed ===" >&2; exit 1; }
echo "=== ffprobe capture.nut ==="
ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,sample_fmt:format=duration \
  -of default=nw=1 capture.nut
ffmpeg -v error -y -i capture.nut -c copy -bitexact capture.wav
if "$ws_work/capture_check" check capture.wav tone.wav; then
  echo "=== capture.nut holds the tone's bytes as one contiguous run ==="
else
  echo "=== capture.nut does not hold the tone as it was pushed ===" >&2
  exit 1
fi
