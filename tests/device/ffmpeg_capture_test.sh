#!/usr/bin/env bash
# FFmpeg records from the Wav Source Device what other processes push into it, under
# Wine: both FFmpeg builds (scripts/fetch-ffmpeg.sh), both host programs as the
# producers (wav_push_host.exe --device, from build/win32 and build/win64, built
# first), both DLLs registered by regsvr32 in private prefixes of its own.
#
# The producers push patterns made by capture_check (tests/device/capture_check,
# built here with g++): pseudo-random and never silent, so a recording's offset in
# what was pushed is unique. FFmpeg records with -c copy into NUT, which keeps its
# packet times; ffprobe checks that each packet starts where the one before ended,
# and capture_check that the audio holds each pushed pattern as one exact contiguous
# run, in the pushed format (a float feed as the 16-bit PCM the device converts it
# to), with only silence before and after.
#
# Recordings the device converts (FFmpeg's -sample_rate, -channels, -sample_size
# other than the feed's; the project's own capture program, device_recorder.exe,
# choosing 24-bit or float through IAMStreamConfig; a producer changing format
# while FFmpeg records) are checked by what they hold: the producers push tones
# (capture_check tone), a frequency of its own on each input channel, and
# capture_check tones fits every 20 ms window of the recording with them, at the
# levels that the gains matrix of each row (written out below from the channel
# rules) gives each output channel: within 0.5 dB, the SNR, the phase running on
# (nothing lost, repeated or at a wrong rate), only tone or silence, the stream's
# length when it was recorded whole, at most a buffer's silence at a change.
#
# The C producer of the flat API (flat_producer.exe, tests/api) feeds the device
# from a folder of its own, with a copy of the DLL that no registration names:
# LoadLibrary and GetProcAddress only, no COM; given several files, it plays them
# one after another with WavSourceFeedSetFormat between.
#
# WS_FFMPEG_ROWS, an extended regular expression, runs only the rows whose names
# match it.
#
# Two devices at once (regsvr32 /i:2 in the rows that need them): two producers
# push distinct patterns into devices 1 and 2 while two FFmpeg processes record
# "Wav Source Device" and "Wav Source Device 2"; each recording must hold its own
# producer's pattern exactly. And the capture tests' producer
# (device_producer.exe) dying inside a push on device 2 (TerminateProcess) while
# device 1 is fed: device 1's recording is exact and whole, device 2's goes on
# with silence (capture_check frames).
#
# Every Windows program goes through ws_wine_on under timeout; every wait has a
# bound and a failed wait names its row and step. The rows run in lanes side by
# side, each lane a prefix of its own (capture_rows.sh; WS_CAPTURE_LANES sets how
# many). Prints a table (row, result, seconds, figures) and exits non-zero when a
# row failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
. scripts/wine-prefix.sh
. scripts/capture-tools.sh

# Bounds, in seconds: each Windows program's run, each wait for a process's output,
# and a recording that FFmpeg starts before the producers (stopped once they are done).
run_bound=30
await_bound=20
first_seconds=20
# How long the project's capture program records a producer's whole tones (2 s at
# most), started after it.
chooser_seconds=7

declare -A host flat recorder killed
for bits in win32 win64; do
  host[$bits]=$root/build/$bits/bin/wav_push_host.exe
  flat[$bits]=$root/build/$bits/bin/flat_producer.exe
  recorder[$bits]=$root/build/$bits/bin/device_recorder.exe
  killed[$bits]=$root/build/$bits/bin/device_producer.exe
done
. tests/device/capture_rows.sh
rows_only=${WS_FFMPEG_ROWS:-}
started_at=$SECONDS
echo "=== FFmpeg capture test: setting up ==="
rows_setup ffmpeg_capture_test "${host[@]}" "${flat[@]}" "${recorder[@]}" "${killed[@]}"
# Each C producer beside its unregistered copy of the DLL.
for bits in win32 win64; do
  mkdir -p "$scratch/flat-$bits"
  cp "${flat[$bits]}" "$root/build/$bits/bin/wavsource.dll" "$scratch/flat-$bits/" || exit 1
  flat[$bits]=$scratch/flat-$bits/flat_producer.exe
done

# The patterns (capture_check pattern arguments). Recorded while they play: 3 s,
# which outlasts a 1 s recording started after the producer; not in the device's
# default format, so that a recording in the feed's format shows it was offered.
# Recorded whole, by an FFmpeg started first: 1.5 s, in the format the device then
# offers, its default (48000 Hz 16-bit stereo), or float of that rate and channels.
declare -A pattern_args=(
  [s16]="--rate 32000 --channels 2 --seconds 3 --seed 1"
  [float]="--rate 44100 --channels 1 --seconds 3 --seed 2 --float"
  [short]="--rate 48000 --channels 2 --seconds 1.5 --seed 3"
  [short2]="--rate 48000 --channels 2 --seconds 1.5 --seed 4"
  [shortfloat]="--rate 48000 --channels 2 --seconds 1.5 --seed 5 --float"
  # Devices 1 and 2 at once: one format, so that audio of the wrong device would
  # be taken in and show as the wrong pattern. Recorded while they play (3 s), or
  # whole by an FFmpeg started first (the device's default format), long enough
  # to outlast a producer's death on the other device.
  [two1]="--rate 32000 --channels 2 --seconds 3 --seed 6"
  [two2]="--rate 32000 --channels 2 --seconds 3 --seed 7"
  [long]="--rate 48000 --channels 2 --seconds 6 --seed 8"
)
mkdir -p "$scratch/patterns"
for name in "${!pattern_args[@]}"; do
  # shellcheck disable=SC2086  # the arguments are words
  "$capture_check" pattern "$scratch/patterns/$name.wav" ${pattern_args[$name]} || exit 1
done

# The tones (capture_check tone, beside the patterns): "RATE TYPE FREQS SECONDS",
# input channel c a sine of the c-th frequency at -6 dBFS. Each frequency is below
# 0.45 x the lowest rate it is recorded at; 5.1's are FL FR FC LFE BL BR in order.
tone_51=503,797,1103,1409,1709,2011
tone_71=503,797,1103,1409,1709,2011,2309,2609
tone_12=401,701,1003,1301,1601,1901,2203,2503,2801,3101,3407,3701
declare -A tone_args=(
  # Pushed while FFmpeg records 1 s.
  [s44]="44100 s16 997,1499 3"
  [s32]="32000 s16 997,1499 3"
  [mono22]="22050 s16 997 3"
  [i192]="192000 s32 997,1499 3"
  [f51]="48000 f32 $tone_51 3"
  [f96]="96000 f32 997,1499 3"
  [s24]="48000 s24 997,1499 3"
  [s51]="48000 s24 $tone_51 3"
  [s71]="96000 s24 $tone_71 3"
  [c12]="48000 s16 $tone_12 3"
  [mono8]="8000 s16 997 3"
  # Recorded whole, and one after another in a stream of each.
  [whole44]="44100 s16 997,1499 1.5"
  [whole51]="48000 f32 $tone_51 1.5"
  [whole24]="48000 s24 997,1499 1.5"
  [wholefloat]="48000 f32 1201,1801 1.5"
  [a48]="48000 s16 997,1499 1"
  [b44]="44100 s16 1201,1801 1"
  [c51]="48000 s16 $tone_51 1"
  [dfloat]="48000 f32 1201,1801 1"
  [e24]="48000 s24 701,1303 1"
)
for name in "${!tone_args[@]}"; do
  read -r rate type freqs seconds <<<"${tone_args[$name]}"
  "$capture_check" tone "$scratch/patterns/$name.wav" --rate "$rate" --type "$type" \
    --freqs "$freqs" --seconds "$seconds" || exit 1
done

# The gains of each input channel into each output channel ("out1/out2/...", each
# output's gains of the inputs in order), written out from the channel rules
# (device/channel_matrix.h) as the reference the recordings are held to.
declare -A gains=(
  # The same channels: one to one.
  [mono]="1"
  [stereo]="1,0/0,1"
  # Mono into stereo: the same signal in both, at 1.0.
  [mono-stereo]="1/1"
  # Stereo into mono: (L + R) / 2.
  [stereo-mono]="0.5,0.5"
  # 5.1 into stereo: L = (FL + 0.7071 FC + 0.7071 BL) / 2.4142, R likewise, the
  # LFE left out.
  [5.1-stereo]="0.41421,0,0.29289,0,0.29289,0/0,0.41421,0.29289,0,0,0.29289"
  # 5.1 into mono: FL and FR at 0.7071 with FC at 1, BL and BR at 0.5 (through
  # front left and right), the LFE left out, divided by their sum 3.4142.
  [5.1-mono]="0.20711,0.20711,0.29289,0,0.14645,0.14645"
  # 7.1 (FL FR FC LFE BL BR SL SR) into stereo: FC, the back and the side
  # speakers at 0.7071 into their side's front, divided by 3.1213.
  [7.1-stereo]="0.32038,0,0.22654,0,0.22654,0,0.22654,0/0,0.32038,0.22654,0,0,0.22654,0,0.22654"
  # Stereo into 5.1: L and R alone, the other four silent.
  [stereo-5.1]="1,0/0,1/0,0/0,0/0,0/0,0"
  # Mono into 7.1: the front centre alone, at 1.0.
  [mono-7.1]="0/0/1/0/0/0/0/0"
  # 12 channels of no layout into stereo: the even ones into left, the odd ones
  # into right, each at 1/6.
  [12-stereo]="0.16667,0,0.16667,0,0.16667,0,0.16667,0,0.16667,0,0.16667,0/0,0.16667,0,0.16667,0,0.16667,0,0.16667,0,0.16667,0,0.16667"
)

# segment TONE GAINS: the tones segment (capture_check tones --segment) that the
# stream of TONE must become through the GAINS matrix.
segment() {
  local rate type freqs seconds
  read -r rate type freqs seconds <<<"${tone_args[$1]}"
  echo "freqs=$freqs;gains=${gains[$2]};seconds=$seconds"
}
# streams TONES GAINS: for producers pushing the TONES in turn (comma-separated,
# a stream of each), each through its GAINS (comma-separated, one each): their
# files in stream_files, their --segment options in stream_segments.
stream_files=()
stream_segments=()
streams() {
  local i
  local -a tone_names gains_names
  IFS=',' read -r -a tone_names <<<"$1"
  IFS=',' read -r -a gains_names <<<"$2"
  stream_files=("${tone_names[@]/%/.wav}")
  stream_segments=()
  for i in "${!tone_names[@]}"; do
    stream_segments+=(--segment "$(segment "${tone_names[$i]}" "${gains_names[$i]}")")
  done
}

# --- The programs of a row (capture_rows.sh) and the checks of what they did.

# produce NAME BITS PATTERN...: starts a producer pushing the patterns (or tones)
# into the feed of the device that feed_device numbers (by default 1): the host
# program of BITS (win32|win64), one pattern, or with flat-BITS the C producer,
# each pattern a stream of its own in turn.
produce() {
  local name=$1 bits=$2
  shift 2
  step="starting the $bits producer ($name, $*${feed_device:+, device $feed_device})"
  case $bits in
    flat-*) launch "$name" "${bits#flat-}" "$run_bound" "${flat[${bits#flat-}]}" "${@/#/../patterns/}" \
      ${feed_device:+"$feed_device"} ;;
    *) launch "$name" "$bits" "$run_bound" "${host[$bits]}" --input "../patterns/$1" --device \
      ${feed_device:+"$feed_device"} ;;
  esac
}
# producer_done NAME: waits for the producer, which must have completed.
producer_done() {
  step="waiting for producer $1 to finish"
  finish "$1" || return 1
  if [ "$rc" -ne 0 ] || ! grep -q 'result: *completed' "$1.out"; then
    why="producer $1 failed (exit $rc): $(cat "$1.out" "$1.err" | tr -d '\r' | grep -m1 -E 'error|failed')"
    return 1
  fi
}
# seen NAME: "N/M": of the M pushes of a finished producer, the N made while a
# device was running, as the feed saw it.
seen() {
  tr -d '\r' <"$1.out" | awk '/^recorded:/ { print $2 "/" $2 + $(NF - 3) }'
}
# record NAME BITS BOUND SECONDS OPTIONS...: FFmpeg of BITS recording SECONDS
# into NAME.nut, with the dshow OPTIONS, from the device that device_name names
# (by default "Wav Source Device").
record() {
  local name=$1 bits=$2 bound=$3 seconds=$4
  shift 4
  step="starting the $bits FFmpeg ($name)"
  launch "$name" "$bits" "$bound" "${ffmpeg[$bits]}" -hide_banner -nostdin -y -f dshow "$@" \
    -i "audio=${device_name:-Wav Source Device}" -t "$seconds" -c copy "$name.nut"
}
# recorded_well NAME: FFmpeg NAME ended by itself (exit 0).
recorded_well() {
  finish "$1" || return 1
  [ "$rc" -eq 0 ] || { why="FFmpeg $1 exited $rc: $(tr -d '\r' <"$1.err" | tail -n 1)"; return 1; }
}
# stopped NAME: FFmpeg NAME stopped by SIGINT, as it should.
stopped() {
  step="stopping FFmpeg $1 (SIGINT)"
  interrupt "$1"
  finish "$1" || return 1
  if [ "$rc" -ne 255 ] || ! grep -q 'Exiting normally, received signal 2' "$1.err"; then
    why="FFmpeg $1 did not stop on SIGINT as it should (exit $rc): $(tr -d '\r' <"$1.err" | tail -n 1)"
    return 1
  fi
}
listed=""
# record_first NAME BITS OPTIONS...: FFmpeg of BITS recording (first_seconds at
# most, to be stopped) into NAME.nut, once it records.
record_first() {
  local name=$1 bits=$2
  shift 2
  record "$name" "$bits" $((first_seconds + run_bound)) "$first_seconds" "$@" || return 1
  step="waiting for FFmpeg to record"
  await "$name" $'\n' '^Stream mapping:' "recording from FFmpeg"
}
# options BITS: the caps entries FFmpeg lists for the device (each one's minimum
# and maximum), in listed, as "ch=MIN..MAX bits=MIN..MAX rate=MIN..MAX;...".
options() {
  step="listing the options with the $1 FFmpeg"
  launch options "$1" "$run_bound" "${ffmpeg[$1]}" -hide_banner -nostdin -list_options true \
    -f dshow -i "audio=Wav Source Device"
  finish options || return 1
  listed=$(tr -d '\r' <options.err |
    sed -n 's/.*min ch=\([0-9]*\) bits=\([0-9]*\) rate= *\([0-9]*\) max ch=\([0-9]*\) bits=\([0-9]*\) rate= *\([0-9]*\).*/ch=\1..\4 bits=\2..\5 rate=\3..\6/p' |
    paste -sd ';')
  if [ "$rc" -ne 1 ] || ! grep -q 'Immediate exit requested' options.err; then
    why="-list_options exited $rc without its listing"
    return 1
  fi
}

# The caps entries past the first: integer PCM and IEEE float over the device's
# whole range, whatever the feed.
ranges="ch=1..8 bits=8..32 rate=8000..192000;ch=1..8 bits=32..32 rate=8000..192000"
# offered PATTERN: the entries the device lists for a feed of PATTERN's format
# (16-bit PCM, or float, of a rate and channels): its 16-bit PCM, then the ranges.
offered() {
  local -a a
  read -r -a a <<<"${pattern_args[$1]}"
  echo "ch=${a[3]}..${a[3]} bits=16..16 rate=${a[1]}..${a[1]};$ranges"
}

# check_recording NAME PACKET_MS CHECK_OPTIONS PATTERN...: the recording's packets
# are continuous, each PACKET_MS long but the last (FFmpeg stopped by a signal may
# write it cut short, even inside a frame, which decoding leaves out: the 16-bit
# PCM decoded is the packets' own bytes), and its audio holds the patterns.
check_recording() {
  local name=$1 packet_ms=$2 check_options=$3 dropped packets
  shift 3
  step="checking $name.nut"
  packets=$(ws_packet_check "$name.nut" "$packet_ms")
  if [[ $packets == FAIL* ]]; then
    why=${packets#FAIL }
    return 1
  fi
  ffmpeg -v error -y -i "$name.nut" -c:a pcm_s16le -bitexact "$name.wav" || { why="$name.nut does not decode"; return 1; }
  # shellcheck disable=SC2086  # the options are words
  "$capture_check" check "$name.wav" "${@/#/../patterns/}" $check_options >"$name.check"
  case $? in
    0) ;;
    1) why="the audio: $(sed -n 's/^result: FAIL //p' "$name.check")"; return 1 ;;
    *) why="capture_check could not check $name.wav"; return 1 ;;
  esac
  # Each run, as "R s of the pattern from S s"; the silence before the first.
  figures="$(awk '/^run / { gsub(/[(]/, ""); printf "%s%s s of pattern %s from %s s", sep, $9, $4, $12; sep = ", " }' "$name.check")"
  figures+=", $(awk '/^leading silence:/ { print $(NF - 1) }' "$name.check" | tr -d '(') ms silence first; $packets"
  dropped=$(tr '\r' '\n' <"$name.err" | grep -c 'frame dropped')
  [ "$dropped" -eq 0 ] || figures+="; FFmpeg dropped $dropped"
}

# --- The rows: each a function of the row's folder that sets figures, or why it failed.

# The checker itself, on recordings made by hand from a pattern (short: 72000
# frames of 48000 Hz stereo, 4 bytes a frame): it must pass the exact ones and
# fail each fault.
checker_cases=(
  # name | the recording: silence and pattern frame ranges | check options | what capture_check says
  "exact run in silence|zeros 100; frames 1000 72000; zeros 50||^result: ok"
  "exact whole run|zeros 100; frames 0 72000; zeros 50|--whole|^result: ok"
  "an inner silence|zeros 100; frames 1000 9000; zeros 320; frames 9320 72000||inner silence of 320 frames"
  "audio lost without silence|zeros 100; frames 1000 9000; frames 9320 72000||wrong bytes.*320 frames"
  "one wrong sample|zeros 100; frames 1000 9000; odd; frames 9001 72000||wrong bytes at recording frame 8100"
  "the audio stops early|zeros 100; frames 1000 9000; zeros 320||falls silent"
  "a stretch repeated|zeros 100; frames 1000 72000; frames 71000 72000||pattern 1 again"
  "the start missing|zeros 100; frames 480 72000; zeros 50|--whole|first 480 frames"
  "the end missing|zeros 100; frames 0 71520|--whole|last 480 frames"
)
row_checker() {
  local entry name recipe check_options expected out
  # N silent frames; pattern frames [A, B); one frame that is in no pattern.
  zeros() { head -c $((4 * $1)) /dev/zero; }
  frames() { tail -c +$((45 + 4 * $1)) ../patterns/short.wav | head -c $((4 * ($2 - $1))); }
  odd() { printf '\001\000\002\000'; }
  for entry in "${checker_cases[@]}"; do
    IFS='|' read -r name recipe check_options expected <<<"$entry"
    eval "$recipe" | ffmpeg -v error -y -f s16le -ar 48000 -ac 2 -i - -bitexact case.wav
    # shellcheck disable=SC2086  # the options are words
    out=$("$capture_check" check case.wav ../patterns/short.wav $check_options)
    if ! grep -qE "$expected" <<<"$out"; then
      why="$name: capture_check said \"$(tail -n 1 <<<"$out")\""
      return 1
    fi
  done
  figures="${#checker_cases[@]} cases, each as expected"
}

# The tone check of converted recordings (capture_check tones), on made-up
# recordings: 2 s of two tones in 48000 Hz stereo between silences, exact, and
# with each fault the tone maker can put in (capture_check tone --fault).
tone_checker_cases=(
  # name | the fault (none: empty) | what capture_check says
  "the tones, whole||^result: ok"
  "20 ms of silence inside|gap|sound after the last segment"
  "a click|click|breaks off"
  "7 ms left out|skip|phase moved"
  "a channel 1 dB low|level|1.00 dB off its level"
  "recorded 0.1 % fast|rate|must not|off its level|phase moved"
)
row_tone_checker() {
  local entry name fault expected out
  local segment="freqs=997,1499;gains=1,0/0,1;seconds=2"
  ffmpeg -v error -y -f lavfi -i anullsrc=r=48000:cl=stereo -t 0.3 -c:a pcm_s16le silence.wav
  for entry in "${tone_checker_cases[@]}"; do
    IFS='|' read -r name fault expected <<<"$entry"
    "$capture_check" tone tone.wav --rate 48000 --freqs 997,1499 --seconds 2 ${fault:+--fault "$fault"}
    ffmpeg -v error -y -i silence.wav -i tone.wav -i silence.wav \
      -filter_complex '[0][1][2]concat=n=3:v=0:a=1' -c:a pcm_s16le case.wav
    out=$("$capture_check" tones case.wav --segment "$segment" --whole)
    if ! grep -qE "$expected" <<<"$out"; then
      why="$name: capture_check said \"$(tail -n 1 <<<"$out")\""
      return 1
    fi
  done
  figures="${#tone_checker_cases[@]} cases, each as expected"
}

# -list_devices with each FFmpeg: the device, and Wine's own capture device.
row_devices() {
  step="listing the devices with the $1 FFmpeg"
  launch devices "$1" "$run_bound" "${ffmpeg[$1]}" -hide_banner -nostdin -list_devices true -f dshow -i dummy
  finish devices || return 1
  local names
  names=$(tr -d '\r' <devices.err | sed -n 's/.*\] *"\(.*\)"$/\1/p' | paste -sd ',')
  figures="exit $rc; audio devices: $names"
  if [ "$rc" -ne 1 ] || ! grep -q '"Wav Source Device"' devices.err || ! grep -q '"In: default"' devices.err; then
    why="$figures"
    return 1
  fi
}

# -list_options with FFmpeg BITS while a producer of PRODUCER (or none) pushes PATTERN.
row_options() {
  local bits=$1 producer=$2 pattern=$3 expected=$4
  if [ -n "$producer" ]; then
    produce producer "$producer" "$pattern.wav" || return 1
    step="waiting for the producer to push"
    await producer $'\r' '^fed ' "progress from the producer" || return 1
  fi
  options "$bits" || return 1
  if [ -n "$producer" ]; then producer_done producer || return 1; fi
  figures="listed: $listed"
  [ "$listed" = "$expected" ] || { why="$figures, not $expected"; return 1; }
}

# stop_recording NAME [FROM]: once FFmpeg NAME has recorded past the end of the
# last producer's audio, it is stopped by SIGINT, as a user stops it. FFmpeg
# reports its progress every 0.5 s: the second report from byte FROM of its log
# on (its end when the last producer ended, by default now) comes when the device
# has delivered the end of that audio.
stop_recording() {
  local from=${2:-$(($(stat -c %s "$1.err") + 1))}
  step="waiting for FFmpeg to record past the end of the last producer's audio"
  await "$1" $'\r' '^size=' "progress from FFmpeg" --from "$from" --count 2 || return 1
  step="stopping FFmpeg (SIGINT)"
  interrupt "$1"
  finish "$1" || return 1
  if [ "$rc" -ne 255 ] || ! grep -q 'Exiting normally, received signal 2' "$1.err"; then
    why="FFmpeg did not stop on SIGINT as it should (exit $rc): $(tr -d '\r' <"$1.err" | tail -n 1)"
    return 1
  fi
}

# row_recording SHAPE PRODUCERS FFMPEG PATTERNS OPTIONS: the FFMPEG build records
# with the dshow OPTIONS while the producers (their bitnesses, comma-separated)
# push the PATTERNS, one each, in turn. The shapes:
# during:  FFmpeg starts once the producer pushes, for 1 s;
# first:   FFmpeg records first; each producer then pushes its whole pattern in
#          turn; then the other FFmpeg lists the options: the last pattern's
#          format, kept in the section that the recording still holds; then
#          FFmpeg is stopped (SIGINT).
row_recording() {
  local shape=$1 producers=$2 bits=$3 patterns=$4 options_text=$5 packet_ms=10 i
  local -a prods pats opts
  IFS=',' read -r -a prods <<<"$producers"
  IFS=',' read -r -a pats <<<"$patterns"
  read -r -a opts <<<"$options_text"
  [[ $options_text =~ -audio_buffer_size\ ([0-9]+) ]] && packet_ms=${BASH_REMATCH[1]}
  case $shape in
    during)
      produce producer "${prods[0]}" "${pats[0]}.wav" || return 1
      step="waiting for the producer to push"
      await producer $'\r' '^fed ' "progress from the producer" || return 1
      record rec "$bits" "$run_bound" 1 "${opts[@]}" || return 1
      step="recording"
      finish rec || return 1
      [ "$rc" -eq 0 ] || { why="FFmpeg exited $rc: $(tr -d '\r' <rec.err | tail -n 1)"; return 1; }
      producer_done producer || return 1
      check_recording rec "$packet_ms" "" "${pats[0]}.wav" || return 1
      figures+="; producer seen running for $(seen producer) pushes"
      ;;
    first)
      record_first rec "$bits" "${opts[@]}" || return 1
      local seen_all="" ended
      for i in "${!prods[@]}"; do
        produce "producer$((i + 1))" "${prods[$i]}" "${pats[$i]}.wav" || return 1
        producer_done "producer$((i + 1))" || return 1
        seen_all+="${seen_all:+, }$(seen "producer$((i + 1))")"
      done
      ended=$(($(stat -c %s rec.err) + 1))
      options "${other[$bits]}" || return 1
      stop_recording rec "$ended" || return 1
      check_recording rec "$packet_ms" --whole "${pats[@]/%/.wav}" || return 1
      figures+="; producers seen running for $seen_all pushes; then offered: $listed"
      # The recording holds the section, with the last stream's format in it.
      local last
      last=$(offered "${pats[-1]}")
      [ "$listed" = "$last" ] || { why="after the producers, offered $listed, not the last format ($last)"; return 1; }
      ;;
  esac
}

# check_tones NAME PACKET_MS FORMAT TONES_OPTIONS...: the recording NAME.nut is
# FORMAT ("CODEC RATE CHANNELS"), in continuous packets of PACKET_MS ms (the last
# may be cut short), and holds the tones as capture_check tones is told
# (NAME.wav, its audio as it was recorded; the findings in NAME.check); figures:
# what it found.
check_tones() {
  local name=$1 packet_ms=$2 codec rate channels packets found
  read -r codec rate channels <<<"$3"
  shift 3
  step="checking $name.nut"
  packets=$(ws_packet_check "$name.nut" "$packet_ms" "$codec")
  [[ $packets == FAIL* ]] && { why=${packets#FAIL }; return 1; }
  found=$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels \
    -of csv=p=0 "$name.nut")
  [ "$found" = "$codec,$rate,$channels" ] ||
    { why="$name.nut holds $found, not $codec,$rate,$channels"; return 1; }
  ffmpeg -v error -y -i "$name.nut" -c copy "$name.wav" || { why="$name.nut does not decode"; return 1; }
  tones "$name" "$@" || return 1
  figures="$codec $rate Hz $channels ch: $figures; $packets"
}

# tones NAME TONES_OPTIONS...: capture_check tones on NAME.wav (its findings in
# NAME.check); figures: each segment's sound and SNR, and the silence at each
# change.
tones() {
  local name=$1
  shift
  step="checking the tones of $name.wav"
  "$capture_check" tones "$name.wav" "$@" >"$name.check"
  case $? in
    0) ;;
    1) why="the audio: $(sed -n 's/^result: FAIL //p' "$name.check")"; return 1 ;;
    *) why="capture_check could not check $name.wav"; return 1 ;;
  esac
  figures=$(sed -n 's/^segment [0-9]*: \(.*\)/\1/p; s/^silence at the change to \(.*\)/change to \1/p' \
    "$name.check" | paste -sd ';' | sed 's/;/; /g')
}

# row_converted PRODUCER FFMPEG TONE OPTIONS FORMAT GAINS [TONES_OPTIONS]: FFmpeg
# of FFMPEG records 1 s with the dshow OPTIONS while the PRODUCER (as produce
# takes it) pushes TONE, which the device converts: the recording is FORMAT and
# holds the tone through the GAINS matrix (check_tones).
row_converted() {
  local producer=$1 bits=$2 tone=$3 format=$5 gains_name=$6 extra=$7 packet_ms=10
  local -a opts more
  read -r -a opts <<<"$4"
  read -r -a more <<<"$extra"
  [[ $4 =~ -audio_buffer_size\ ([0-9]+) ]] && packet_ms=${BASH_REMATCH[1]}
  produce producer "$producer" "$tone.wav" || return 1
  step="waiting for the producer to push"
  await producer $'\r' '^fed ' "progress from the producer" || return 1
  record rec "$bits" "$run_bound" 1 "${opts[@]}" || return 1
  step="recording"
  finish rec || return 1
  [ "$rc" -eq 0 ] || { why="FFmpeg exited $rc: $(tr -d '\r' <rec.err | tail -n 1)"; return 1; }
  producer_done producer || return 1
  check_tones rec "$packet_ms" "$format" --segment "$(segment "$tone" "$gains_name")" "${more[@]}"
}

# row_converted_whole PRODUCER FFMPEG TONES OPTIONS FORMAT GAINS: FFmpeg of FFMPEG
# records first with the dshow OPTIONS; then the PRODUCER pushes the TONES
# (comma-separated; several: the C producer, a stream of each in turn, SetFormat
# between), which the device converts; then FFmpeg is stopped. The recording
# holds each stream through its GAINS (comma-separated, one each), each whole
# from its first frame (its length to a few ms where silence bounds it), with at
# most a buffer's silence (10 ms) at each change of format.
row_converted_whole() {
  local -a opts
  read -r -a opts <<<"$4"
  streams "$3" "$6"
  record_first rec "$2" "${opts[@]}" || return 1
  produce producer "$1" "${stream_files[@]}" || return 1
  producer_done producer || return 1
  stop_recording rec || return 1
  check_tones rec 10 "$5" "${stream_segments[@]}" --whole --change-silence-ms 10
}

# row_next_producer FIRST SECOND FFMPEG TONE1 TONE2 FORMAT GAINS1 GAINS2: FFmpeg of
# FFMPEG starts while the FIRST producer pushes TONE1, with no options, so that
# it connects in that feed's own FORMAT; once the first has ended, the SECOND
# producer pushes TONE2, in another format, which the device converts into that
# connection: the recording holds TONE1 (from wherever FFmpeg began) through
# GAINS1, the silence between the producers, and the whole of TONE2 through
# GAINS2.
row_next_producer() {
  produce p1 "$1" "$4.wav" || return 1
  step="waiting for the first producer to push"
  await p1 $'\r' '^fed ' "progress from the producer" || return 1
  record_first rec "$3" || return 1
  producer_done p1 || return 1
  produce p2 "$2" "$5.wav" || return 1
  producer_done p2 || return 1
  stop_recording rec || return 1
  # The first tone's length is not the stream's: FFmpeg began inside it. The
  # silence between the two producers is as long as the second took to start
  # (at most 10 s).
  check_tones rec 10 "$6" --segment "$(segment "$4" "$7" | sed 's/;seconds=.*//')" \
    --segment "$(segment "$5" "$8")" --whole --change-silence-ms 10000
}

# row_chooser RECORDER PRODUCER TONES FORMAT GAINS CONVERSION [TONES_OPTIONS]:
# device_recorder.exe of RECORDER chooses FORMAT (its --format) through
# IAMStreamConfig's caps entries, connects and runs for chooser_seconds; then the
# PRODUCER pushes the TONES (as row_converted_whole takes them); what the
# recorder received (its WAV file, in its connection's format block) holds each
# stream whole through its GAINS; the device's conversion counts say CONVERSION
# (the last stream's kind), one format change less than the streams, and no
# sample clipped.
row_chooser() {
  local rbits=$1 producer=$2 wanted=$4 conversion=$6 line changes clipped
  local -a more
  read -r -a more <<<"$7"
  streams "$3" "$5"
  step="starting the $rbits recorder (--format $wanted)"
  launch rec "$rbits" $((chooser_seconds + run_bound)) "${recorder[$rbits]}" \
    --seconds "$chooser_seconds" --format "$wanted" --wav rec.wav || return 1
  step="waiting for the recorder to run"
  await_out rec $'\n' '^recorder: running' "the recorder running" || return 1
  produce producer "$producer" "${stream_files[@]}" || return 1
  producer_done producer || return 1
  step="waiting for the recorder to end"
  finish rec || return 1
  if [ "$rc" -ne 0 ] || ! tr -d '\r' <rec.out | grep -q '^recorder: verdict ok'; then
    why="the recorder (exit $rc): $(tr -d '\r' <rec.out | grep -m1 -E '^error|FAIL' || tr -d '\r' <rec.err | tail -n 1)"
    return 1
  fi
  tones rec "${stream_segments[@]}" --whole --change-silence-ms 10 "${more[@]}" || return 1
  line=$(tr -d '\r' <rec.out | sed -n 's/^recorder: conversion: //p')
  changes=$(sed -n 's/^[a-z]*, \([0-9]*\) format changes.*/\1/p' <<<"$line")
  clipped=$(sed -n 's/.* \([0-9]*\) samples clipped.*/\1/p' <<<"$line")
  figures="$(tr -d '\r' <rec.out | sed -n 's/^recorder: connection 1 in \([^,]*, [0-9]* channels\).*/\1/p'): $figures; $line"
  if [[ $line != "$conversion,"* ]] || [ "$changes" != $((${#stream_files[@]} - 1)) ] || [ "$clipped" != 0 ]; then
    why="the device's conversion counts: $line; not $conversion with $((${#stream_files[@]} - 1)) format changes and nothing clipped"
    return 1
  fi
}

# --- Two devices at once (each row registers them: with_devices 2).

# row_two_devices P1 P2 F1 F2: producer P1 pushes two1 into device 1 and P2
# two2 into device 2 (host programs of their bitness, or flat-BITS the C
# producer); once both push, FFmpeg F1 records device 1 and F2 device 2 at once,
# 1 s each. Each recording must hold its own producer's pattern alone, exactly:
# the other's, of the same format, would be bytes in no pattern.
row_two_devices() {
  local one
  produce p1 "$1" two1.wav || return 1
  feed_device=2 produce p2 "$2" two2.wav || return 1
  step="waiting for both producers to push"
  await p1 $'\r' '^fed ' "progress from producer p1" || return 1
  await p2 $'\r' '^fed ' "progress from producer p2" || return 1
  record rec1 "$3" "$run_bound" 1 || return 1
  device_name="Wav Source Device 2" record rec2 "$4" "$run_bound" 1 || return 1
  step="recording from both devices"
  recorded_well rec1 && recorded_well rec2 || return 1
  producer_done p1 && producer_done p2 || return 1
  check_recording rec1 10 "" two1.wav || { why="device 1: $why"; return 1; }
  one="$figures; producer seen running for $(seen p1) pushes"
  check_recording rec2 10 "" two2.wav || { why="device 2: $why"; return 1; }
  figures="device 1: $one; device 2: $figures; producer seen running for $(seen p2) pushes"
}

# row_killed_beside F1 F2: FFmpeg F1 records device 1 and F2 device 2, both
# started first; the C producer (win32) pushes the whole long pattern into
# device 1, and while it does the capture tests' producer (win64) on device 2
# ends itself by TerminateProcess inside a push of 1 s. Device 1's recording must
# hold the whole pattern exactly, its packets continuous; device 2's the dead
# producer's frames in order, then silence to its end, its packets continuous.
row_killed_beside() {
  local one packets ended last_ms
  record rec1 "$1" $((first_seconds + run_bound)) "$first_seconds" || return 1
  device_name="Wav Source Device 2" record rec2 "$2" $((first_seconds + run_bound)) \
    "$first_seconds" || return 1
  step="waiting for both FFmpeg processes to record"
  await rec1 $'\n' '^Stream mapping:' "recording from FFmpeg rec1" || return 1
  await rec2 $'\n' '^Stream mapping:' "recording from FFmpeg rec2" || return 1
  produce p1 flat-win32 long.wav || return 1
  step="waiting for producer p1 to push"
  await p1 $'\r' '^fed ' "progress from producer p1" || return 1
  step="starting the producer of device 2 that dies"
  launch dying win64 "$run_bound" "${killed[win64]}" --device 2 --seconds 5 \
    --die-in-push-at 1 --no-table || return 1
  step="waiting for the producer of device 2 to die"
  finish dying || return 1
  if [ "$rc" -ne 99 ] || ! tr -d '\r' <dying.out | grep -q '^producer: dying inside a push'; then
    why="the producer of device 2 did not die in a push (exit $rc): $(tr -d '\r' <dying.out | tail -n 1)"
    return 1
  fi
  kill -0 "${pids[$row_dir/p1]}" 2>/dev/null ||
    { why="device 1's producer ended before device 2's died: the row showed nothing"; return 1; }
  producer_done p1 || return 1
  ended=$(($(stat -c %s rec1.err) + 1))
  step="waiting for FFmpeg rec1 to record past the end of the pattern"
  await rec1 $'\r' '^size=' "progress from FFmpeg rec1" --from "$ended" --count 2 || return 1
  stopped rec1 && stopped rec2 || return 1
  check_recording rec1 10 --whole long.wav || { why="device 1: $why"; return 1; }
  one=$figures
  step="checking rec2.nut"
  packets=$(ws_packet_check rec2.nut 10)
  [[ $packets == FAIL* ]] && { why="device 2: ${packets#FAIL }"; return 1; }
  ffmpeg -v error -y -i rec2.nut -c copy -bitexact rec2.wav || { why="rec2.nut does not decode"; return 1; }
  "$capture_check" frames rec2.wav >rec2.check
  case $? in
    0) ;;
    1) why="device 2's audio: $(sed -n 's/^result: FAIL //p' rec2.check)"; return 1 ;;
    *) why="capture_check could not check rec2.wav"; return 1 ;;
  esac
  last_ms=$(sed -n 's/^silence: .*, \([0-9.]*\) ms last$/\1/p' rec2.check)
  grep -q '^segment ' rec2.check || { why="device 2's recording holds none of its producer's frames"; return 1; }
  awk -v ms="$last_ms" 'BEGIN { exit !(ms != "" && ms >= 500) }' ||
    { why="device 2's recording ends with ${last_ms:-no} ms of silence after its producer died, not 500 ms or more"; return 1; }
  figures="device 1: $one; device 2: frames $(awk '/^segment / { printf "%s%s..%s", sep, $2, $3; sep = "," }' rec2.check) of the dead producer, then $last_ms ms of silence; $packets"
}

row "the checker finds each fault it must" row_checker
row "the tone checker finds each fault it must" row_tone_checker
for bits in win32 win64; do
  row "devices: the $bits FFmpeg" row_devices "$bits"
done

# -list_options: name | FFmpeg | producer (none: empty) | pattern | the caps
# entries, in order: the first format alone, then the ranges of integer PCM and
# of float (each entry's minimum..maximum, as FFmpeg prints them).
options_rows=(
  # No producer has run in this prefix: the default format first.
  "options, no producer: the win32 FFmpeg|win32|||ch=2..2 bits=16..16 rate=48000..48000;$ranges"
  "options, no producer: the win64 FFmpeg|win64|||ch=2..2 bits=16..16 rate=48000..48000;$ranges"
  # A float feed: 16-bit PCM of its rate and channels first.
  "options, float feed of a win64 producer: the win32 FFmpeg|win32|win64|float|ch=1..1 bits=16..16 rate=44100..44100;$ranges"
  "options, float feed of a win32 producer: the win64 FFmpeg|win64|win32|float|ch=1..1 bits=16..16 rate=44100..44100;$ranges"
  # A 16-bit feed: its own format first.
  "options, 16-bit feed of a win32 producer: the win32 FFmpeg|win32|win32|s16|ch=2..2 bits=16..16 rate=32000..32000;$ranges"
  # A 24-bit 5.1 feed: 16-bit PCM of its rate and six channels first.
  "options, 24-bit 5.1 feed of a win64 producer: the win64 FFmpeg|win64|win64|s51|ch=6..6 bits=16..16 rate=48000..48000;$ranges"
)
for entry in "${options_rows[@]}"; do
  IFS='|' read -r name bits producer pattern expected <<<"$entry"
  row "$name" row_options "$bits" "$producer" "$pattern" "$expected"
done

# Recordings: name | shape (row_recording) | producer(s) | FFmpeg | pattern(s) | FFmpeg's dshow options
recording_rows=(
  # Across the bitnesses and within each: the feed's section is the same to both.
  "win32 producer -> win64 FFmpeg|during|win32|win64|s16|"
  "win64 producer -> win32 FFmpeg|during|win64|win32|s16|"
  "win32 producer -> win32 FFmpeg|during|win32|win32|s16|"
  "win64 producer -> win64 FFmpeg|during|win64|win64|s16|"
  # A float feed, recorded as 16-bit PCM: the device's conversion, exactly.
  "float feed (win64) -> win32 FFmpeg, as 16-bit PCM|during|win64|win32|float|"
  "float feed (win32) -> win64 FFmpeg, as 16-bit PCM|during|win32|win64|float|"
  # FFmpeg first: silence, the whole pattern, silence.
  "FFmpeg before the producer (win32 -> win64)|first|win32|win64|short|"
  # A producer ends its stream, another (of the other bitness) begins: both whole,
  # in the same format, and in float, which the device converts for the connection
  # it has (and then offers first, with the float format second).
  "a producer ends, another begins (win64, win32 -> win32)|first|win64,win32|win32|short,short2|"
  "... and the other pushes float (win32, win64 -> win64)|first|win32,win64|win64|short,shortfloat|"
  # FFmpeg's buffer size reaches the device: each packet that long.
  "-audio_buffer_size 10 (win64 -> win32)|during|win64|win32|s16|-audio_buffer_size 10"
  "-audio_buffer_size 50 (win32 -> win64)|during|win32|win64|s16|-audio_buffer_size 50"
  "-audio_buffer_size 500 (win64 -> win64)|during|win64|win64|s16|-audio_buffer_size 500"
  # The feed's own rate and channels, asked for: recorded.
  "-sample_rate 32000 -channels 2, the feed's (win32 -> win64)|during|win32|win64|s16|-sample_rate 32000 -channels 2"
  "-sample_rate 44100 -channels 1 of a float feed (win64 -> win32)|during|win64|win32|float|-sample_rate 44100 -channels 1"
  # The C producer of the flat API, with its unregistered copy of the DLL of the
  # other bitness than FFmpeg's, and within one bitness: FFmpeg before it, whole.
  "flat C producer (win32, unregistered DLL) -> win64 FFmpeg|during|flat-win32|win64|s16|"
  "flat C producer (win64, unregistered DLL) -> win32 FFmpeg|during|flat-win64|win32|s16|"
  "FFmpeg before the flat C producer (win64 -> win64)|first|flat-win64|win64|short|"
)
for entry in "${recording_rows[@]}"; do
  IFS='|' read -r name shape producers bits patterns options_text <<<"$entry"
  row "$name" row_recording "$shape" "$producers" "$bits" "$patterns" "$options_text"
done

# Converted while FFmpeg records 1 s: name | producer | FFmpeg | tone | FFmpeg's
# dshow options | the recording's codec, rate and channels | gains | more
# capture_check tones options. FFmpeg takes the first caps entry whose ranges hold
# what it asks for, writing only that into the entry's type (the range entries'
# types hold the feed's rate and channels for what it does not ask). FFmpeg 4.1
# chooses a format only when -sample_rate or -channels is given (-sample_size
# alone leaves the device's first format), and its -sample_size goes up to 16:
# 32-bit integers are the project's capture program's rows, below.
converted_rows=(
  # Channels mixed: 5.1 float into stereo, in 16 bits.
  "5.1 float -> -channels 2 (win64 -> win32)|win64|win32|f51|-channels 2|pcm_s16le 48000 2|5.1-stereo"
  # Mono up to 48 kHz stereo: the rate converted, then the channel into both.
  "22,050 Hz mono -> -sample_rate 48000 -channels 2 (win32 -> win64)|win32|win64|mono22|-sample_rate 48000 -channels 2|pcm_s16le 48000 2|mono-stereo"
  # Down by 24: the feed's own 32-bit PCM first, refused for its rate; 16 bits of
  # the range entry.
  "192 kHz 32-bit -> -sample_rate 8000 (win64 -> win64)|win64|win64|i192|-sample_rate 8000|pcm_s16le 8000 2|stereo"
  "44,100 Hz stereo -> -sample_rate 48000 (win32 -> win32)|win32|win32|s44|-sample_rate 48000|pcm_s16le 48000 2|stereo"
  # What FFmpeg used to refuse, now converted.
  "-sample_rate 48000, not the feed's (win64 -> win32)|win64|win32|s32|-sample_rate 48000|pcm_s16le 48000 2|stereo"
  "-channels 1, not the feed's (win32 -> win64)|win32|win64|s32|-channels 1|pcm_s16le 32000 1|stereo-mono"
  "96 kHz float -> -sample_rate 44100 (win64 -> win32)|win64|win32|f96|-sample_rate 44100|pcm_s16le 44100 2|stereo"
  # 8 bits of the feed's rate and channels: its SNR is what 8 bits hold, some 44
  # dB at -6 dBFS.
  "-channels 2 -sample_size 8 (win32 -> win64)|win32|win64|s44|-channels 2 -sample_size 8|pcm_u8 44100 2|stereo|--min-snr 38"
  # Channels up: stereo into 5.1 (FFmpeg connected in an extensible format), mono
  # into 7.1 at the top of the range, 192 kHz.
  "stereo -> -channels 6 (win64 -> win64)|win64|win64|s32|-channels 6|pcm_s16le 32000 6|stereo-5.1"
  "8 kHz mono -> -sample_rate 192000 -channels 8 (win32 -> win64)|win32|win64|mono8|-sample_rate 192000 -channels 8|pcm_s16le 192000 8|mono-7.1"
  # Channels down from more: 7.1, and 12 channels of no layout.
  "96 kHz 24-bit 7.1 -> -sample_rate 48000 -channels 2 (win64 -> win32)|win64|win32|s71|-sample_rate 48000 -channels 2|pcm_s16le 48000 2|7.1-stereo"
  "12 channels, no layout -> -channels 2 (win32 -> win32)|win32|win32|c12|-channels 2|pcm_s16le 48000 2|12-stereo"
  # FFmpeg's buffer size in the format it chose: each packet 50 ms of 48 kHz.
  "-sample_rate 48000 -audio_buffer_size 50 (win32 -> win32)|win32|win32|s44|-sample_rate 48000 -audio_buffer_size 50|pcm_s16le 48000 2|stereo"
  # Everything at once, from the flat C producer: 24-bit 5.1 into 44.1 kHz 16-bit stereo.
  "flat C producer, 24-bit 5.1 -> -sample_rate 44100 -channels 2 (win32 -> win64)|flat-win32|win64|s51|-sample_rate 44100 -channels 2|pcm_s16le 44100 2|5.1-stereo"
)
for entry in "${converted_rows[@]}"; do
  IFS='|' read -r name producer bits tone options_text format gains_name extra <<<"$entry"
  row "$name" row_converted "$producer" "$bits" "$tone" "$options_text" "$format" "$gains_name" "$extra"
done

# FFmpeg records first; the producer's whole audio, converted, from its first
# frame; and a producer changing format while FFmpeg records, each stream
# followed without a reconnection: name | producer | FFmpeg | tones (a stream of
# each) | FFmpeg's dshow options | the recording's codec, rate and channels |
# gains (one each).
whole_rows=(
  "FFmpeg first, a 44,100 Hz producer converted whole (win32 -> win64)|win32|win64|whole44|-sample_rate 48000 -channels 2 -sample_size 16|pcm_s16le 48000 2|stereo"
  "FFmpeg first at 16 kHz mono, a 5.1 float producer whole (win64 -> win32)|win64|win32|whole51|-sample_rate 16000 -channels 1|pcm_s16le 16000 1|5.1-mono"
  "format change: the rate, 48,000 -> 44,100 Hz (flat win64 -> win32)|flat-win64|win32|a48,b44|-sample_rate 48000 -channels 2 -sample_size 16|pcm_s16le 48000 2|stereo,stereo"
  "format change: the channels, stereo -> 5.1 (flat win32 -> win64)|flat-win32|win64|a48,c51|-sample_rate 48000 -channels 2 -sample_size 16|pcm_s16le 48000 2|stereo,5.1-stereo"
  "format change: the sample type, 16-bit -> float -> 24-bit (flat win64 -> win64)|flat-win64|win64|a48,dfloat,e24|-sample_rate 48000 -channels 2 -sample_size 16|pcm_s16le 48000 2|stereo,stereo,stereo"
)
for entry in "${whole_rows[@]}"; do
  IFS='|' read -r name producer bits tones_list options_text format gains_list <<<"$entry"
  row "$name" row_converted_whole "$producer" "$bits" "$tones_list" "$options_text" "$format" "$gains_list"
done
# FFmpeg connected in the first producer's own format, 44.1 kHz 16-bit stereo (its
# bytes copied), and a second producer in 48 kHz float: converted into it.
row "a producer ends, another begins in 48 kHz float (win64, flat win32 -> win32)" \
  row_next_producer win64 flat-win32 win32 s44 wholefloat "pcm_s16le 44100 2" stereo stereo

# The project's own capture program (device_recorder.exe) choosing a format that
# FFmpeg cannot take, through the caps entries, before it connects: name |
# recorder | producer | tones | --format | gains | the device's last conversion |
# more capture_check tones options.
chooser_rows=(
  "recorder (win32) chooses 48000,24,2: a 44,100 Hz producer (win64)|win32|win64|whole44|48000,24,2|stereo|full"
  "recorder (win64) chooses 96000,24,1: a 5.1 float producer (win32)|win64|win32|whole51|96000,24,1|5.1-mono|full"
  "recorder (win32) chooses 44100,32,2,float: a 5.1 float producer (win64)|win32|win64|whole51|44100,32,2,float|5.1-stereo|full"
  # The stream's rate and channels in float: each sample converted alone, after a
  # change of format that the device followed.
  "recorder (win64) chooses 48000,32,2,float: a 16-bit, then a 24-bit stream (flat win32)|win64|flat-win32|a48,e24|48000,32,2,float|stereo,stereo|samples"
  # 32-bit integers of a 24-bit feed: widened exactly, the tone as clean as 24
  # bits made it.
  "recorder (win64) chooses 48000,32,2: a 24-bit producer (win32)|win64|win32|whole24|48000,32,2|stereo|samples|--min-snr 120"
)
for entry in "${chooser_rows[@]}"; do
  IFS='|' read -r name rbits producer tones_list wanted gains_list conversion extra <<<"$entry"
  row "$name" row_chooser "$rbits" "$producer" "$tones_list" "$wanted" "$gains_list" \
    "$conversion" "$extra"
done

# Devices 1 and 2 at once, each recorded by an FFmpeg of its own, the flat API's
# producer on either device, the bitnesses crossed between the rows.
row "two devices: win32 -> device 1, flat win64 -> device 2" \
  with_devices 2 row_two_devices win32 flat-win64 win64 win32
row "two devices: flat win32 -> device 1, win64 -> device 2" \
  with_devices 2 row_two_devices flat-win32 win64 win32 win64
row "two devices: device 2's producer killed in a push" with_devices 2 row_killed_beside win64 win32

run_rows "FFmpeg capture test" "$started_at"
