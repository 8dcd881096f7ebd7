#!/usr/bin/env bash
# Reads a WAV file written by graph_wave_output_test with ffprobe and ffmpeg, and
# compares it with the bytes that were pushed (the .raw file beside it).
#   check_wave_file.sh BASE SAMPLE_FORMAT RATE CHANNELS
# BASE is the path without extension; SAMPLE_FORMAT is ffmpeg's name (s16, flt).
set -euo pipefail

base=$1 sample_format=$2 rate=$3 channels=$4
wav=$base.wav raw=$base.raw
fail() { echo "$wav: $*" >&2; exit 1; }

case $sample_format in
  s16) decode_as=s16le sample_bytes=2 ;;
  flt) decode_as=f32le sample_bytes=4 ;;
  *) fail "unknown sample format $sample_format" ;;
esac
[ -s "$wav" ] || fail "missing or empty"
[ -f "$raw" ] || fail "missing $raw"

# ffprobe's JSON puts one "key": value per line.
streams=$(ffprobe -v error -show_streams -of json "$wav")
field() { sed -n "s/^ *\"$1\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}$/\1/p" <<<"$streams" | head -n 1; }
[ "$(grep -c '"codec_type"' <<<"$streams")" = 1 ] || fail "not exactly one stream"
[ "$(field codec_type)" = audio ] || fail "codec_type $(field codec_type)"
[ "$(field sample_rate)" = "$rate" ] || fail "sample_rate $(field sample_rate), pushed $rate"
[ "$(field channels)" = "$channels" ] || fail "channels $(field channels), pushed $channels"
[ "$(field sample_fmt)" = "$sample_format" ] ||
  fail "sample_fmt $(field sample_fmt), pushed $sample_format"

frame_bytes=$((sample_bytes * channels))
raw_size=$(stat -c %s "$raw")
[ $((raw_size % frame_bytes)) = 0 ] || fail "$raw holds no whole number of frames"
frames=$((raw_size / frame_bytes))
[ "$(field duration_ts)" = "$frames" ] || fail "duration_ts $(field duration_ts), pushed $frames frames"

decoded=$(mktemp)
trap 'rm -f "$decoded"' EXIT
ffmpeg -v error -i "$wav" -f "$decode_as" - >"$decoded" </dev/null
decoded_size=$(stat -c %s "$decoded")
[ "$decoded_size" = "$raw_size" ] ||
  fail "decoded $((decoded_size / frame_bytes)) frames, pushed $frames"
cmp "$decoded" "$raw" || fail "decoded bytes differ from the pushed ones"
echo "$wav: $frames frames of $channels-channel $sample_format at $rate Hz, as pushed"
