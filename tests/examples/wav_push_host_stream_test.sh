#!/usr/bin/env bash
# The host program with the registered filter: a tone and a WAV file to each sink.
# A WAV file pushed through the graph into a WAV file keeps its audio bytes.
#   wav_push_host_stream_test.sh WINE_RUN HOST_EXE WORK_DIR
set -euo pipefail
run=$1 host=$2 work=$3
rm -rf "$work" && mkdir -p "$work" && cd "$work"

fail() { echo "FAIL: $*"; exit 1; }
stream() {
  echo "--- $*"
  "$run" "$host" --quiet "$@" > out.txt 2>&1 || { cat out.txt; fail "$* exited $?"; }
  cat out.txt
  grep -q 'result: *completed (EC_COMPLETE)' out.txt || fail "$* did not complete"
}
# To the audio renderer. Under Wine, on a busy machine, the DirectSound renderer can
# miss the end of its own playback and hold the end of stream until the graph stops;
# the host then stops it and says so, which is taken for a skipped case.
render() {
  echo "--- $*"
  if "$run" "$host" --quiet "$@" > out.txt 2>&1; then
    cat out.txt
    grep -q 'result: *completed (EC_COMPLETE)' out.txt || fail "$* did not complete"
  else
    cat out.txt
    grep -q 'the renderer did not finish playing, so the graph was stopped' out.txt ||
      fail "$* exited with an error"
    echo "SKIPPED: $* (the renderer did not finish playing)"
  fi
}
# Decoded audio of a WAV file, as raw samples in its own format.
decoded() { ffmpeg -v error -i "$1" -f "$2" -; }
field() { ffprobe -v error -show_entries "stream=$2" -of default=nw=1:nk=1 "$1"; }

stream --tone --seconds 2 --rate 48000 --channels 2 --output tone.wav
[ "$(field tone.wav sample_rate)" = 48000 ] || fail "tone rate"
[ "$(field tone.wav channels)" = 2 ] || fail "tone channels"
[ "$(field tone.wav sample_fmt)" = s16 ] || fail "tone format"

stream --input tone.wav --output copy.wav --block-ms 7
cmp <(decoded tone.wav s16le) <(decoded copy.wav s16le) || fail "copy differs from its input"
[ "$(decoded copy.wav s16le | wc -c)" = $((2 * 48000 * 4)) ] || fail "copy length"

stream --tone --float --channels 1 --seconds 1 --output float.wav
[ "$(field float.wav sample_fmt)" = flt ] || fail "float format"
stream --input float.wav --output float-copy.wav
cmp <(decoded float.wav f32le) <(decoded float-copy.wav f32le) || fail "float copy differs"

stream --input tone.wav --null
render --tone --seconds 0.5 --render
render --tone --float --seconds 0.5 --render
echo "all streams completed"
