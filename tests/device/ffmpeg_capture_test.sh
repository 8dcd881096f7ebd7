#!/usr/bin/env bash
# FFmpeg records from the Wav Source Device what other processes push into it, under
# Wine: both FFmpeg builds (scripts/fetch-ffmpeg.sh), both host programs as the
# producers (wav_push_host.exe --device, from build/win32 and build/win64, built
# first), both DLLs registered by regsvr32 in a private prefix of its own.
#
# The producers push patterns made by capture_check (tests/device/capture_check,
# built here with g++): pseudo-random and never silent, so a recording's offset in
# what was pushed is unique. FFmpeg records with -c copy into NUT, which keeps its
# packet times; ffprobe checks that each packet starts where the one before ended,
# and capture_check that the audio holds each pushed pattern as one exact contiguous
# run, in the pushed format (a float feed as the 16-bit PCM the device converts it
# to), with only silence before and after.
#
# The C producer of the flat API (flat_producer.exe, tests/api) feeds the device
# from a folder of its own, with a copy of the DLL that no registration names:
# LoadLibrary and GetProcAddress only, no COM.
#
# Two devices at once (regsvr32 /i:2 in the rows that need them): two producers
# push distinct patterns into devices 1 and 2 while two FFmpeg processes record
# "Wav Source Device" and "Wav Source Device 2"; each recording must hold its own
# producer's pattern exactly. And the capture tests' producer
# (device_producer.exe) dying inside a push on device 2 (TerminateProcess) while
# device 1 is fed: device 1's recording is exact and whole, device 2's goes on
# with silence (capture_check frames).
#
# WS_FFMPEG_ROWS, an extended regular expression, runs only the rows whose names
# match it.
#
# Every Windows program goes through ws_wine_on under timeout; every wait has a
# bound and a failed wait names its row and step. Prints a table (row, result,
# seconds, figures) and exits non-zero when a row failed.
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

declare -A host flat killed
for bits in win32 win64; do
  host[$bits]=$root/build/$bits/bin/wav_push_host.exe
  flat[$bits]=$root/build/$bits/bin/flat_producer.exe
  killed[$bits]=$root/build/$bits/bin/device_producer.exe
done
. tests/device/capture_rows.sh
rows_only=${WS_FFMPEG_ROWS:-}
started_at=$SECONDS
echo "=== FFmpeg capture test: setting up ==="
rows_setup ffmpeg_capture_test "${host[@]}" "${flat[@]}" "${killed[@]}"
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

# --- The programs of a row (capture_rows.sh) and the checks of what they did.

# produce NAME BITS PATTERN: starts a producer pushing the pattern into the feed
# of the device that feed_device numbers (by default 1): the host program of BITS
# (win32|win64), or with flat-BITS the C producer.
produce() {
  step="starting the $2 producer ($1, pattern $3${feed_device:+, device $feed_device})"
  case $2 in
    flat-*) launch "$1" "${2#flat-}" "$run_bound" "${flat[${2#flat-}]}" "../patterns/$3.wav" ${feed_device:+"$feed_device"} ;;
    *) launch "$1" "$2" "$run_bound" "${host[$2]}" --input "../patterns/$3.wav" --device ${feed_device:+"$feed_device"} ;;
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
# options BITS: the entries FFmpeg lists for the device, in listed, as
# "ch=C bits=B rate=R;...".
options() {
  step="listing the options with the $1 FFmpeg"
  launch options "$1" "$run_bound" "${ffmpeg[$1]}" -hide_banner -nostdin -list_options true \
    -f dshow -i "audio=Wav Source Device"
  finish options || return 1
  listed=$(tr -d '\r' <options.err | grep -o 'min ch=[0-9]* bits=[0-9]* rate= *[0-9]*' |
    sed 's/^min //; s/rate= */rate=/' | paste -sd ';')
  if [ "$rc" -ne 1 ] || ! grep -q 'Immediate exit requested' options.err; then
    why="-list_options exited $rc without its listing"
    return 1
  fi
}

# offered PATTERN: the entries the device lists for a feed of PATTERN's format.
offered() {
  local -a a
  read -r -a a <<<"${pattern_args[$1]}"
  local entry="ch=${a[3]} bits=16 rate=${a[1]}"
  [[ ${pattern_args[$1]} == *--float* ]] && entry+=";ch=${a[3]} bits=32 rate=${a[1]}"
  echo "$entry"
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
    produce producer "$producer" "$pattern" || return 1
    step="waiting for the producer to push"
    await producer $'\r' '^fed ' "progress from the producer" || return 1
  fi
  options "$bits" || return 1
  if [ -n "$producer" ]; then producer_done producer || return 1; fi
  figures="listed: $listed"
  [ "$listed" = "$expected" ] || { why="$figures, not $expected"; return 1; }
}

# row_recording SHAPE PRODUCERS FFMPEG PATTERNS OPTIONS: the FFMPEG build records
# with the dshow OPTIONS while the producers (their bitnesses, comma-separated)
# push the PATTERNS, one each, in turn. The shapes:
# during:  FFmpeg starts once the producer pushes, for 1 s;
# first:   FFmpeg records first; each producer then pushes its whole pattern in
#          turn; then the other FFmpeg lists the options: the last pattern's
#          format, kept in the section that the recording still holds; then
#          FFmpeg is stopped (SIGINT);
# refused: FFmpeg is asked for a format the feed does not have: it must refuse.
row_recording() {
  local shape=$1 producers=$2 bits=$3 patterns=$4 options_text=$5 packet_ms=10 i
  local -a prods pats opts
  IFS=',' read -r -a prods <<<"$producers"
  IFS=',' read -r -a pats <<<"$patterns"
  read -r -a opts <<<"$options_text"
  [[ $options_text =~ -audio_buffer_size\ ([0-9]+) ]] && packet_ms=${BASH_REMATCH[1]}
  case $shape in
    during | refused)
      produce producer "${prods[0]}" "${pats[0]}" || return 1
      step="waiting for the producer to push"
      await producer $'\r' '^fed ' "progress from the producer" || return 1
      record rec "$bits" "$run_bound" 1 "${opts[@]}" || return 1
      step="recording"
      finish rec || return 1
      if [ "$shape" = refused ]; then
        local ffmpeg_rc=$rc
        producer_done producer || return 1
        figures="exit $ffmpeg_rc: $(tr -d '\r' <rec.err | grep -m1 -o 'Could not set audio only options')"
        if [ "$ffmpeg_rc" -ne 1 ] || ! grep -q 'Could not set audio only options' rec.err; then
          why="FFmpeg did not refuse: $figures"
          return 1
        fi
        return 0
      fi
      [ "$rc" -eq 0 ] || { why="FFmpeg exited $rc: $(tr -d '\r' <rec.err | tail -n 1)"; return 1; }
      producer_done producer || return 1
      check_recording rec "$packet_ms" "" "${pats[0]}.wav" || return 1
      figures+="; producer seen running for $(seen producer) pushes"
      ;;
    first)
      record rec "$bits" $((first_seconds + run_bound)) "$first_seconds" "${opts[@]}" || return 1
      step="waiting for FFmpeg to record"
      await rec $'\n' '^Stream mapping:' "recording from FFmpeg" || return 1
      local seen_all="" ended
      for i in "${!prods[@]}"; do
        produce "producer$((i + 1))" "${prods[$i]}" "${pats[$i]}" || return 1
        producer_done "producer$((i + 1))" || return 1
        seen_all+="${seen_all:+, }$(seen "producer$((i + 1))")"
      done
      ended=$(($(stat -c %s rec.err) + 1))
      options "${other[$bits]}" || return 1
      # FFmpeg reports its progress every 0.5 s: the second report after the last
      # producer ended comes when the device has delivered the end of its audio.
      step="waiting for FFmpeg to record past the end of the last pattern"
      await rec $'\r' '^size=' "progress from FFmpeg" --from "$ended" --count 2 || return 1
      step="stopping FFmpeg (SIGINT)"
      interrupt rec
      finish rec || return 1
      if [ "$rc" -ne 255 ] || ! grep -q 'Exiting normally, received signal 2' rec.err; then
        why="FFmpeg did not stop on SIGINT as it should (exit $rc): $(tr -d '\r' <rec.err | tail -n 1)"
        return 1
      fi
      check_recording rec "$packet_ms" --whole "${pats[@]/%/.wav}" || return 1
      figures+="; producers seen running for $seen_all pushes; then offered: $listed"
      # The recording holds the section, with the last stream's format in it.
      local last
      last=$(offered "${pats[-1]}")
      [ "$listed" = "$last" ] || { why="after the producers, offered $listed, not the last format ($last)"; return 1; }
      ;;
  esac
}

# --- Two devices at once (each row registers them: with_devices 2).

# row_two_devices P1 P2 F1 F2: producer P1 pushes two1 into device 1 and P2
# two2 into device 2 (host programs of their bitness, or flat-BITS the C
# producer); once both push, FFmpeg F1 records device 1 and F2 device 2 at once,
# 1 s each. Each recording must hold its own producer's pattern alone, exactly:
# the other's, of the same format, would be bytes in no pattern.
row_two_devices() {
  local one
  produce p1 "$1" two1 || return 1
  feed_device=2 produce p2 "$2" two2 || return 1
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
  produce p1 flat-win32 long || return 1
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

# -list_options: name | FFmpeg | producer (none: empty) | pattern | the entries, in order
options_rows=(
  # No producer has run in this prefix: the default format.
  "options, no producer: the win32 FFmpeg|win32|||ch=2 bits=16 rate=48000"
  "options, no producer: the win64 FFmpeg|win64|||ch=2 bits=16 rate=48000"
  # A float feed: 16-bit PCM of its rate and channels first, then its own format.
  "options, float feed of a win64 producer: the win32 FFmpeg|win32|win64|float|ch=1 bits=16 rate=44100;ch=1 bits=32 rate=44100"
  "options, float feed of a win32 producer: the win64 FFmpeg|win64|win32|float|ch=1 bits=16 rate=44100;ch=1 bits=32 rate=44100"
  # A 16-bit feed: its own format alone.
  "options, 16-bit feed of a win32 producer: the win32 FFmpeg|win32|win32|s16|ch=2 bits=16 rate=32000"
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
  # Not the feed's: FFmpeg refuses, clearly.
  "-sample_rate 48000, not the feed's (win64 -> win32)|refused|win64|win32|s16|-sample_rate 48000"
  "-channels 1, not the feed's (win32 -> win64)|refused|win32|win64|s16|-channels 1"
)
for entry in "${recording_rows[@]}"; do
  IFS='|' read -r name shape producers bits patterns options_text <<<"$entry"
  row "$name" row_recording "$shape" "$producers" "$bits" "$patterns" "$options_text"
done

# Devices 1 and 2 at once, each recorded by an FFmpeg of its own, the flat API's
# producer on either device, the bitnesses crossed between the rows.
row "two devices: win32 -> device 1, flat win64 -> device 2" \
  with_devices 2 row_two_devices win32 flat-win64 win64 win32
row "two devices: flat win32 -> device 1, win64 -> device 2" \
  with_devices 2 row_two_devices flat-win32 win64 win32 win64
row "two devices: device 2's producer killed in a push" with_devices 2 row_killed_beside win64 win32

print_rows "FFmpeg capture test" "$started_at"
