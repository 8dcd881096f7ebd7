#!/usr/bin/env bash
# The main job: build the filter module, register it in a private Wine prefix with
# regsvr32, make a tone as a WAV file, push that file through the filter in a real
# DirectShow graph into a second WAV file, and show both as ffprobe sees them with
# a check that their audio bytes are identical. Then push the same tone into the
# Wav Source Device from one process while FFmpeg (scripts/fetch-ffmpeg.sh)
# records it in another, show the recording as ffprobe sees it, and check that it
# holds the tone's bytes as one contiguous run. Last, FFmpeg records the same
# tone asking for 48 kHz (-sample_rate 48000), which the device converts it to:
# the recording is checked by what it holds (capture_check tones: the tone's
# frequency and level on each channel, its SNR, nothing lost or repeated).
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
# push_tone NAME: the same 3 s tone as tone.wav, fed in real time by a producer in
# the background ($producer, its output in NAME.out, NAME.err, NAME.rc), once its
# progress (on stderr) says it is pushing. Every wait is bounded: the programs by
# timeout, the progress by ws_await.
push_tone() {
  # The logs exist before the wait below begins: tail gives up on a missing file.
  : >"$1.out"
  : >"$1.err"
  (
    ws_wine_on timeout 30 "$loader" "$bin/wav_push_host.exe" --tone --seconds 3 --device \
      </dev/null >"$1.out" 2>"$1.err"
    echo "$?" >"$1.rc"
  ) &
  producer=$!
  if ! ws_await --pid "$producer" "$1.err" $'\r' '^fed ' 20; then
    echo "=== the producer did not start pushing ===" >&2
    cat "$1.err" >&2
    exit 1
  fi
}
push_tone push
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

echo "=== the tone (44,100 Hz) recorded by FFmpeg with -sample_rate 48000: converted by the device ==="
push_tone push48
ws_wine_on timeout 30 "$loader" "$ffmpeg_exe" -hide_banner -nostdin -loglevel error -y \
  -f dshow -sample_rate 48000 -i "audio=Wav Source Device" -t 1 -c copy capture48.nut </dev/null
wait "$producer"
[ "$(cat push48.rc)" -eq 0 ] || { tr -d '\r' <push48.out; echo "=== the producer failed ===" >&2; exit 1; }
echo "=== ffprobe capture48.nut ==="
ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,sample_fmt:format=duration \
  -of default=nw=1 capture48.nut
rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 capture48.nut)
[ "$rate" = 48000 ] || { echo "=== capture48.nut was recorded at $rate Hz, not 48000 ===" >&2; exit 1; }
ffmpeg -v error -y -i capture48.nut -c copy capture48.wav
# The host's tone (examples/tone.cpp): 440 Hz at half of full scale (-6.02 dBFS) on
# each channel, the same; one sine into both channels at 1.0.
if "$ws_work/capture_check" tones capture48.wav --segment "freqs=440;gains=1/1" --level -6.02; then
  echo "=== capture48.nut holds the tone at 48 kHz: its frequency and level on both channels, nothing lost ==="
else
  echo "=== capture48.nut does not hold the tone, converted, as it must ===" >&2
  exit 1
fi
