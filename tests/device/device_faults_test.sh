#!/usr/bin/env bash
# The Wav Source Device under faults between its processes and under hostile
# contents of its section, under Wine, with real processes of both bitnesses:
# producers (device_producer.exe), capture programs (device_recorder.exe and
# FFmpeg, scripts/fetch-ffmpeg.sh) and a hostile writer of the section
# (section_scribbler.exe), from build/win32 and build/win64 (built first), both
# DLLs registered by regsvr32 in private prefixes of its own: the rows run in
# lanes side by side, each lane a prefix running its rows one after another
# (capture_rows.sh; WS_CAPTURE_LANES sets how many).
#
# Each row checks that nothing hung or crashed (every program ends by itself
# within its bound, with the exit code it gives for what it did) and that every
# capture program's timeline is continuous with exact stamps and holds only
# silence and the producers' pattern in order (capture_pattern.h): the
# recorder's verdict, which also needs the device's counts to agree with what
# came and its module to unload once everything is released; FFmpeg's recording
# by ffprobe's packet times and capture_check frames. And what the row is about:
# - a producer killed inside a Push (a paced push of 1 s) and between pushes:
#   silence follows its last frame within one buffer and the latency target
#   (measured from the recorder's samples and the producers' push table, with an
#   allowance for the machine), and a producer of the other bitness takes the
#   feed over (its SetFormat S_OK) and is recorded;
# - capture programs killed while running (TerminateProcess by the recorder
#   itself, and by taskkill /F from outside): the producer's pushes keep
#   answering S_OK and the others record every frame;
# - two and four capture programs at once, both kinds and bitnesses: each holds
#   the same frames over what they recorded together;
# - a capture program whose downstream holds a sample for a second: its audio
#   that waited comes with no jump and nothing dropped, its Stop inside a later
#   hold returns at once, and the others record every frame;
# - the producer changes format while capture programs are connected (16-bit PCM
#   to float of its rate and channels): they go on in their connection, which
#   the device converts the new stream into, nothing mismatched and no frame
#   lost; an FFmpeg started after records the new stream;
# - a capture graph cycled through Stop, Pause and Run by the graph manager
#   (WS_FAULTS_CYCLE_SECONDS, default 60 s) while one producer pushes and then
#   one that cycles SetFormat, Push(NULL, 0) and its release against it, its
#   process's handles and private bytes compared over the cycling;
# - the hostile writer's phases while FFmpeg and recorders record, then a
#   producer, which must be heard: all of them, and two alone (a position that
#   laps the devices' copies under way; a stream that ends inside a frame);
# - the section's name taken first by a smaller section and by an event: the
#   recorder records silence, a producer's SetFormat fails, and both work once
#   the name is free.
# - two devices (regsvr32 /i:2 in those rows), device 1 fed throughout while
#   device 2's producer dies inside a Push, or the hostile writer goes through
#   its phases in device 2's section: device 1's recorders lose no frame and hear
#   nothing of device 2; device 2's recorder gets silence (after the dead
#   producer, within the bound) and then hears a producer that takes device 2
#   over.
#
# WS_FAULTS_ROWS, an extended regular expression, runs only the rows whose names
# match it.
#
# Every Windows program goes through ws_wine_on under timeout; every wait has a
# bound, and a failed row names the step it was at (the tools print every
# thread's stack on a hang of their own). Prints a table (row, result, seconds,
# figures) and exits non-zero when a row failed.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
. scripts/wine-prefix.sh
. scripts/capture-tools.sh

# Bounds, in seconds: each Windows program's run beyond its own length, and each
# wait for a program's output.
run_bound=30
await_bound=20
cycle_seconds=${WS_FAULTS_CYCLE_SECONDS:-60}
# The device's bound for silence after a producer's last frame: one buffer (the
# recorders' 10 ms) and the latency target (40 ms); and how much later it may
# come on a loaded machine, whose threads wait their turn.
silence_bound_ms=50
late_allowance_ms=30
# Where the pattern of a row's second producer begins: past anything the first
# one pushes in a row; and of a third, past the second's.
second_first=4000000
third_first=6000000

declare -A tool
for bits in win32 win64; do
  for name in device_producer device_recorder section_scribbler; do
    tool[$bits/$name]=$root/build/$bits/bin/$name.exe
  done
done
. tests/device/capture_rows.sh
rows_only=${WS_FAULTS_ROWS:-}
# The cycling row is the longest by far: taken first, so that the lanes end together.
rows_first='^Stop/Pause/Run cycling'
started_at=$SECONDS
echo "=== device faults test: setting up ==="
rows_setup device_faults_test "${tool[@]}"

. tests/device/device_programs.sh

# --- More programs of a row, and what they did.

# ffmpeg_rec NAME BITS SECONDS: FFmpeg of BITS recording SECONDS into NAME.nut,
# once it records.
ffmpeg_rec() {
  step="starting FFmpeg $1 ($2)"
  launch "$1" "$2" $(($3 + run_bound)) "${ffmpeg[$2]}" -hide_banner -nostdin -y -f dshow \
    -i "audio=Wav Source Device" -t "$3" -c copy "$1.nut" || return 1
  step="waiting for FFmpeg $1 to record"
  await "$1" $'\n' '^Stream mapping:' "recording from FFmpeg"
}
# scribble NAME BITS ARGS...: section_scribbler.exe, waited for.
scribble() {
  local name=$1 bits=$2
  shift 2
  step="scribbling ($name, $bits)"
  launch "$name" "$bits" "$run_bound" "${tool[$bits/section_scribbler]}" "$@" || return 1
  ended "$name" 0 '^scribbler: done'
}

# ffmpeg_recorded NAME [RATE]: FFmpeg ended well; its packets are continuous,
# 10 ms each; its audio (at RATE, default 48000 Hz) holds only silence and the
# pattern in order; its segments go to NAME.segments.
ffmpeg_recorded() {
  local packets rate
  step="waiting for FFmpeg $1 to end"
  finish "$1" || return 1
  [ "$rc" -eq 0 ] || { why="FFmpeg $1 exited $rc: $(tr -d '\r' <"$1.err" | tail -n 1)"; return 1; }
  step="checking $1.nut"
  packets=$(ws_packet_check "$1.nut" 10)
  [[ $packets == FAIL* ]] && { why="$1: ${packets#FAIL }"; return 1; }
  rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$1.nut")
  [ "$rate" = "${2:-48000}" ] || { why="$1 recorded at $rate Hz, not ${2:-48000}"; return 1; }
  ffmpeg -v error -y -i "$1.nut" -c copy -bitexact "$1.wav" || { why="$1.nut does not decode"; return 1; }
  "$capture_check" frames "$1.wav" >"$1.check"
  case $? in
    0) sed -n 's/^segment //p' "$1.check" >"$1.segments" ;;
    1) why="$1's audio: $(sed -n 's/^result: FAIL //p' "$1.check")"; return 1 ;;
    *) why="capture_check could not check $1.wav"; return 1 ;;
  esac
}
# runs NAME [FROM [TO]]: NAME's frames (of the indexes FROM to TO) as unbroken
# runs "FIRST LAST", a silence between two segments that continue each other
# left out: a recording that lost no frame has one run per producer.
runs() {
  awk -v from="${2:-0}" -v to="${3:-4294967295}" '
    $2 < from || $1 > to { next }
    { first = $1 < from ? from : $1; last = $2 > to ? to : $2 }
    n && first == end + 1 { end = last; next }
    { if (n) print start, end; start = first; end = last; n++ }
    END { if (n) print start, end }' "$1.segments"
}
# frames_of NAME FROM TO: how many of the indexes FROM to TO NAME recorded.
frames_of() { runs "$1" "$2" "$3" | awk '{ n += $2 - $1 + 1 } END { print n + 0 }'; }
# whole NAME FROM TO: NAME lost none of the frames FROM to TO that it recorded:
# they make one unbroken run.
whole() {
  local n
  n=$(runs "$1" "$2" "$3" | wc -l)
  [ "$n" -eq 1 ] && return 0
  why="$1 recorded the frames $2..$3 in $n runs: $(runs "$1" "$2" "$3" | paste -sd ',')"
  return 1
}
# same_frames NAMES...: over the indexes all of them recorded (from the latest
# first frame to the earliest last one), each recorded the same frames.
same_frames() {
  local name low=0 high=4294967295 first last want got
  for name in "$@"; do
    read -r first last < <(runs "$name" | awk 'NR == 1 { f = $1 } { l = $2 } END { print f + 0, l + 0 }')
    [ "$first" -gt "$low" ] && low=$first
    [ "$last" -lt "$high" ] && high=$last
  done
  want=$(runs "$1" "$low" "$high" | paste -sd ',')
  for name in "${@:2}"; do
    got=$(runs "$name" "$low" "$high" | paste -sd ',')
    [ "$got" = "$want" ] && continue
    why="$1 and $name differ over the frames $low..$high: $want against $got"
    return 1
  done
  shared="$(frames_of "$1" "$low" "$high") frames the same in $#"
}
# silence_after NAME: how long after the dead producer's last frame was due the
# silence after it came to NAME (the last such figure of a segment before the
# second producer's), in ms.
silence_after() {
  tr -d '\r' <"$1.out" | awk -v second="$second_first" '
    /^recorder: segment / && $3 < second && /silence came/ {
      for (i = 1; i <= NF; i++) if ($i == "came") ms = $(i + 1) }
    END { print ms == "" ? "none" : ms }'
}
# silence_in_bound NAME: that silence came to NAME within the device's bound
# (and the machine's allowance); says when in figures.
silence_in_bound() {
  local ms
  ms=$(silence_after "$1")
  figures="silence came $ms ms after the dead producer's last frame was due"
  if [ "$ms" = none ] || ! awk -v ms="$ms" -v b=$((silence_bound_ms + late_allowance_ms)) 'BEGIN { exit !(ms <= b) }'; then
    why="$1: $figures, not within $silence_bound_ms ms (and $late_allowance_ms ms for the machine)"
    return 1
  fi
}
# none_of NAME FROM TO: NAME recorded none of the frames FROM to TO (another
# device's producer's).
none_of() {
  local n
  n=$(frames_of "$1" "$2" "$3")
  [ "$n" -eq 0 ] && return 0
  why="$1 recorded $n of the frames $2..$3, another device's: $(runs "$1" "$2" "$3" | paste -sd ',')"
  return 1
}
# still_pushing NAME WHAT: producer NAME has not ended yet: WHAT fell inside its stream.
still_pushing() {
  kill -0 "${pids[$row_dir/$1]}" 2>/dev/null && return 0
  why="producer $1 ended before $2: the row showed nothing"
  return 1
}
# counted NAME CONNECTION FIELD: a count of the device over a connection of the
# recorder (buffers, feed, silent, inserted, dropped, mismatched).
counted() {
  tr -d '\r' <"$1.out" | awk -v c="$2" -v f="$3" '
    $2 == "connection" && $3 == c && $4 == "counts:" {
      split("buffers feed silent inserted dropped mismatched", names)
      for (k = 5; k <= NF; k++) if ($k ~ /^[0-9]+$/ && names[++i] == f) print $k }'
}
# none_after_ok NAME: the producer's S_FALSE answers after its first S_OK.
none_after_ok() {
  tr -d '\r' <"$1.out" | sed -n 's/^producer: summary: .*, \([0-9]*\) S_FALSE after the first S_OK.*/\1/p'
}

# --- The rows: each a function of the row's folder that sets figures, or why it failed.

shared=""

# row_producer_dies MODE BITS RECORDER FFMPEG: a producer of BITS dies (MODE:
# in-push or between-pushes) while a recorder and an FFmpeg record; one of the
# other bitness takes over.
row_producer_dies() {
  local mode=$1 bits=$2
  recorder rec "$3" 10 || return 1
  ffmpeg_rec ff "$4" 8 || return 1
  producer p1 "$bits" 6 "--die-$mode-at" 2 || return 1
  died p1 producer || return 1
  # The takeover once the device has gone silent: one that came within the
  # latency target would rightly be heard right after the dead producer's last
  # frame, leaving no silence to measure.
  step="waiting for silence after the dead producer"
  await_out rec $'\n' '^recorder: silence' "silence after the dead producer" || return 1
  producer p2 "${other[$bits]}" 2 --first-frame "$second_first" || return 1
  pushed p2 || return 1
  recorded rec || return 1
  ffmpeg_recorded ff || return 1
  silence_in_bound rec || return 1
  local name
  for name in rec ff; do
    [ "$(frames_of "$name" "$second_first" 4294967295)" -gt 0 ] ||
      { why="$name did not record the producer that took over"; return 1; }
  done
  same_frames rec ff || return 1
  figures+="; the takeover's SetFormat S_OK; $shared recordings"
}

# A recorder killing itself, another killed by taskkill /F, while a producer
# pushes to them, a recorder and an FFmpeg.
row_capture_killed() {
  local pid first last
  recorder keep win64 12 || return 1
  ffmpeg_rec ff win32 10 || return 1
  recorder victim win64 10 || return 1
  recorder self win32 10 --die-at 3 || return 1
  producer p win32 5 || return 1
  step="waiting for the victim to record the producer"
  await_out victim $'\n' '^recorder: audio' "audio in the victim" || return 1
  step="taskkill /F the victim"
  pid=$(tr -d '\r' <victim.out | sed -n 's/^recorder: pid \([0-9]*\)$/\1/p')
  if ! ws_wine_on timeout "$run_bound" wine taskkill /F /PID "$pid" >taskkill.out 2>&1; then
    why="taskkill /F /PID $pid failed: $(tr -d '\r' <taskkill.out | tail -n 1)"
    return 1
  fi
  step="waiting for the victim to end"
  finish victim || return 1
  if tr -d '\r' <victim.out | grep -q '^recorder: verdict'; then
    why="the victim was not killed: it ended by itself"
    return 1
  fi
  died self recorder || return 1
  pushed p || return 1
  recorded keep || return 1
  ffmpeg_recorded ff || return 1
  [ "$(none_after_ok p)" = 0 ] ||
    { why="$(none_after_ok p) of the producer's pushes found no device running"; return 1; }
  read -r first last < <(pushed_frames p)
  whole keep "$first" "$last" && whole ff "$first" "$last" || return 1
  same_frames keep ff || return 1
  figures="the producer's pushes all S_OK once a device ran; $shared recordings, none lost"
}

# row_many BITS SKEW NAME:KIND:BITS...: capture programs of each kind (rec or
# ff) and bitness, started in turn, each long enough to outlast the producer of
# BITS, whose clock runs SKEW ppm off, that starts after them: each records all
# of its frames.
row_many() {
  local bits=$1 skew=$2 entry name kind cbits left=$(($# - 2)) first last names=()
  shift 2
  for entry in "$@"; do
    IFS=: read -r name kind cbits <<<"$entry"
    if [ "$kind" = rec ]; then
      recorder "$name" "$cbits" $((2 * left + 8)) || return 1
    else
      ffmpeg_rec "$name" "$cbits" $((2 * left + 7)) || return 1
    fi
    names+=("$name")
    left=$((left - 1))
  done
  producer p "$bits" 4 --skew-ppm "$skew" || return 1
  pushed p || return 1
  read -r first last < <(pushed_frames p)
  for entry in "$@"; do
    IFS=: read -r name kind cbits <<<"$entry"
    if [ "$kind" = rec ]; then recorded "$name" || return 1; else ffmpeg_recorded "$name" || return 1; fi
    whole "$name" "$first" "$last" || return 1
  done
  same_frames "${names[@]}" || return 1
  figures="$shared recordings, none lost; the producer's clock ${skew} ppm off"
}

# A recorder whose downstream holds a sample for a second, and then stops in a
# later hold, beside a recorder and an FFmpeg.
row_held() {
  local ms dropped
  recorder rec win32 10 || return 1
  ffmpeg_rec ff win64 9 || return 1
  # Started last, so that its hold, 100 samples into its run, falls in the producer's audio.
  recorder held win64 5 --hold-at 100 --hold-ms 1000 --stop-in-hold || return 1
  producer p win32 5 || return 1
  pushed p || return 1
  recorded held && recorded rec && ffmpeg_recorded ff || return 1
  dropped=$(counted held 1 dropped)
  [ "$dropped" = 0 ] || { why="the held device dropped $dropped frames"; return 1; }
  ms=$(tr -d '\r' <held.out | sed -n 's/.*; the one in a hold \([0-9.]*\) ms$/\1/p')
  awk -v ms="$ms" 'BEGIN { exit !(ms != "" && ms < 500) }' ||
    { why="the Stop in a hold took ${ms:-no} ms"; return 1; }
  same_frames held rec ff || return 1
  figures="the held one: its longest gap $(tr -d '\r' <held.out | sed -n 's/.*at most \([0-9.]* ms\) between samples.*/\1/p' | head -n 1), 0 dropped, its Stop in a hold ${ms} ms; $shared recordings"
}

# The producer changes format while two recorders and an FFmpeg record (each
# connected in 48000 Hz 16-bit stereo): from 16-bit PCM to float of the same rate
# and channels, which the device converts back into the connection's 16 bits
# exactly (each float the 16-bit sample / 32768), so that the recorders' pattern
# check follows every frame across the change (a resampled pattern it could not
# follow). They go on in their connection, nothing mismatched, the pattern
# unbroken across the change; an FFmpeg started after records the new stream.
row_format_change() {
  local changed name first last conversion at_change
  recorder r32 win32 13 || return 1
  recorder r64 win64 13 || return 1
  ffmpeg_rec old win32 10 || return 1
  producer p win64 7 --change-after 2 --to-float || return 1
  step="waiting for the format change"
  await_out p $'\n' '^producer: format changed' "the format change" || return 1
  changed=$(tr -d '\r' <p.out | sed -n 's/^producer: format changed .* from pattern frame \([0-9]*\)$/\1/p')
  ffmpeg_rec new win64 2 || return 1
  pushed p || return 1
  read -r first last < <(pushed_frames p)
  for name in r32 r64; do
    recorded "$name" || return 1
    [ "$(counted "$name" 1 mismatched)" = 0 ] ||
      { why="$name's device counted $(counted "$name" 1 mismatched) frames mismatched"; return 1; }
    ! tr -d '\r' <"$name.out" | grep -q '^recorder: connection 2 ' ||
      { why="$name connected again"; return 1; }
    conversion=$(tr -d '\r' <"$name.out" | sed -n 's/^recorder: conversion: \([a-z]*, [0-9]*\) format changes.*/\1/p')
    [ "$conversion" = "samples, 1" ] ||
      { why="$name's device says \"$conversion\" of the conversion and its format changes, not samples, 1"; return 1; }
    whole "$name" "$first" "$last" || return 1
  done
  ffmpeg_recorded old || return 1
  whole old "$first" "$last" || return 1
  ffmpeg_recorded new || return 1
  [ "$(frames_of new "$changed" 4294967295)" -gt 0 ] || { why="the new FFmpeg recorded none of it"; return 1; }
  same_frames r32 r64 old || return 1
  # Silence at the change, when the producer was late there: how long in FFmpeg's.
  at_change=$(awk -v c="$changed" '$1 < c && $2 >= c' old.segments | wc -l)
  figures="the change at pattern frame $changed: nothing mismatched, one connection, the device's conversion samples with 1 format change in r32 and r64; $shared recordings, none lost; $([ "$at_change" -eq 1 ] && echo "no silence at the change" || echo "silence at the change"); the new stream in a new FFmpeg"
}

# figure WHAT: the cycled recorder's figure of WHAT (handles, threads, private
# bytes) at each time it took them, on one line.
figure() {
  tr -d '\r' <cyc.out | sed -n "s/^recorder: figures at .*[:,] $1 \([0-9]*\) .*/\1/p" | paste -sd ' '
}

# A graph cycled by the graph manager for cycle_seconds while a producer pushes,
# then one that cycles its feed; a steady recorder beside it.
row_cycling() {
  local half=$((cycle_seconds / 2)) runs f1 f2 h1 h2 t1 t2
  # Its figures while it runs, before the cycling (once its process has warmed
  # up: the platform starts threads of its own with the first samples) and after.
  recorder cyc win32 $((cycle_seconds + 7)) --cycle-seconds "$cycle_seconds" --cycle-from 4 \
    --seed 7 --figures-at "3.5,$((cycle_seconds + 6))" || return 1
  recorder steady win64 $((cycle_seconds + 7)) || return 1
  producer p1 win64 "$half" || return 1
  pushed p1 || return 1
  producer p2 win32 "$half" --cycle-ms 300 --seed 3 --first-frame "$second_first" || return 1
  pushed p2 || return 1
  recorded cyc && recorded steady || return 1
  runs=$(tr -d '\r' <cyc.out | sed -n 's/^recorder: connection 1 totals: \([0-9]*\) runs.*/\1/p')
  read -r h1 h2 < <(figure handles)
  read -r t1 t2 < <(figure threads)
  read -r f1 f2 < <(figure 'private bytes')
  # The platform makes some of its objects lazily, once the cycling has begun: its
  # reference clock's thread (in quartz) the first time a renderer waits on it, and
  # a handle or two (seen: one or two more over a minute, with that thread or
  # without it). At most that thread and two handles more: a handle left by each
  # of the 90 or so runs would show far beyond it.
  if [ -z "$h2" ] || [ "$t2" -gt $((t1 + 1)) ] || [ $((h2 - h1)) -gt 2 ]; then
    why="the cycled recorder's handles and threads went from $h1 and $t1 to $h2 and $t2"
    return 1
  fi
  figures="$runs runs; $(tr -d '\r' <cyc.out | sed -n 's/^recorder: \([0-9]* stops, the longest [0-9.]* ms\).*/\1/p'); handles $h1 -> $h2, threads $t1 -> $t2, private bytes $((f1 / 1024)) -> $((f2 / 1024)) KiB; the cycling producer: $(tr -d '\r' <p2.out | sed -n 's/^producer: summary: .*; \([0-9]* streams, [0-9]* feeds\).*/\1/p')"
}

# row_hostile PHASES SECONDS BITS: the scribbler of BITS going through PHASES
# once while recorders and an FFmpeg record for about SECONDS, after one
# producer and before another, which must be heard.
row_hostile() {
  local name phases=$1 bits=$3
  recorder r32 win32 "$2" --hostile || return 1
  recorder r64 win64 "$2" --hostile || return 1
  ffmpeg_rec ff "${other[$bits]}" $(($2 - 1)) || return 1
  producer p1 "$bits" 1 || return 1
  pushed p1 || return 1
  scribble s "$bits" --phases "$phases" --seconds 0.1 || return 1
  producer p2 "${other[$bits]}" 2 --first-frame "$second_first" || return 1
  pushed p2 || return 1
  recorded r32 && recorded r64 && ffmpeg_recorded ff || return 1
  for name in r32 r64 ff; do
    [ "$(frames_of "$name" "$second_first" 4294967295)" -gt 0 ] ||
      { why="$name did not hear the producer after the scribbler"; return 1; }
  done
  figures="$(grep -c '^scribbler: phase' s.out) phases; then the producer's audio in r32, r64 and FFmpeg"
}

# The section's name taken before any device or feed, by a smaller section and
# then by an event: a recorder records silence and says so, a producer's
# SetFormat fails; once the name is free both work.
row_squat() {
  local how state codes=()
  for how in small event; do
    launch "squat-$how" win32 "$run_bound" "${tool[win32/section_scribbler]}" --squat "$how" \
      --seconds 3 || return 1
    step="waiting for the name to be taken ($how)"
    await_out "squat-$how" $'\n' '^scribbler: holding' "the name taken" || return 1
    recorder "rec-$how" win64 1.5 --hostile || return 1
    producer "p-$how" win32 1 || return 1
    ended "p-$how" 1 '^error: SetFormat' || return 1
    recorded "rec-$how" || return 1
    state=$(tr -d '\r' <"rec-$how.out" | sed -n 's/.*; feed state \([0-9]*\)$/\1/p')
    [ "$state" = 5 ] || { why="with the name taken ($how), the device said feed state $state, not unavailable (5)"; return 1; }
    codes+=("$(tr -d '\r' <"p-$how.out" | sed -n 's/^error: SetFormat(.*) gave \(0x[0-9A-F]*\).*/\1/p')")
    ended "squat-$how" 0 '^scribbler: done' || return 1
  done
  recorder after win64 4 || return 1
  producer p win32 1 || return 1
  pushed p && recorded after || return 1
  [ "$(frames_of after 1 4294967295)" -gt 0 ] || { why="nothing recorded once the name was free"; return 1; }
  figures="silence, feed state unavailable; SetFormat ${codes[0]} and ${codes[1]}; then recorded"
}

# Two devices (each row registers them: with_devices 2). Device 1's producer
# (win64) pushes from second_first throughout to a recorder of device 1 while
# device 2's producer (win32, from frame 1) dies inside a push with a recorder
# of device 2 recording; then another (win64, from third_first) takes device 2
# over. Device 1's recorder must hold every frame of its producer in one run and
# nothing of device 2's; device 2's the silence after the dead producer's last
# frame within the bound, the new producer's audio, and nothing of device 1's.
row_second_device_dies() {
  local first last silence
  recorder rec1 win64 18 || return 1
  recorder rec2 win32 16 --device 2 || return 1
  producer p1 win64 9 --first-frame "$second_first" || return 1
  step="waiting for device 1's producer to push"
  await_out p1 $'\n' '^producer: pushing' "pushes from device 1's producer" || return 1
  producer d2 win32 6 --device 2 --die-in-push-at 1 || return 1
  died d2 producer || return 1
  still_pushing p1 "device 2's producer died" || return 1
  # As in row_producer_dies, the takeover once device 2 has gone silent.
  step="waiting for silence on device 2 after its dead producer"
  await_out rec2 $'\n' '^recorder: silence' "silence on device 2 after its dead producer" || return 1
  producer t2 win64 2 --device 2 --first-frame "$third_first" || return 1
  pushed t2 && pushed p1 || return 1
  recorded rec1 && recorded rec2 || return 1
  read -r first last < <(pushed_frames p1)
  whole rec1 "$first" "$last" || return 1
  none_of rec1 1 $((second_first - 1)) && none_of rec1 "$third_first" 4294967295 || return 1
  silence_in_bound rec2 || return 1
  silence=$figures
  [ "$(frames_of rec2 "$third_first" 4294967295)" -gt 0 ] ||
    { why="rec2 did not record the producer that took device 2 over"; return 1; }
  none_of rec2 "$second_first" $((third_first - 1)) || return 1
  figures="device 1: $(frames_of rec1 "$first" "$last") frames, none lost; device 2: $silence, the takeover's SetFormat S_OK and its audio recorded; nothing of the other device in either"
}

# The hostile writer (win32) goes through every phase in device 2's section
# while device 1's producer (win64) pushes throughout to a recorder and an
# FFmpeg of device 1; a recorder of device 2 (taking it as hostile) records
# after one producer of device 2 and before another, which it must hear. Device
# 1's recorder (its verdict strict: nothing mismatched, its counts exact) and
# FFmpeg must hold every frame of their producer in one run and nothing of
# device 2's.
row_second_device_hostile() {
  local first last name
  recorder rec1 win32 20 || return 1
  ffmpeg_rec ff win64 18 || return 1
  recorder rec2 win64 18 --device 2 --hostile || return 1
  producer p1 win64 12 --first-frame "$second_first" || return 1
  step="waiting for device 1's producer to push"
  await_out p1 $'\n' '^producer: pushing' "pushes from device 1's producer" || return 1
  producer b1 win32 1 --device 2 || return 1
  pushed b1 || return 1
  scribble s win32 --device 2 --seconds 0.1 || return 1
  still_pushing p1 "the scribbler was done" || return 1
  producer b2 win64 2 --device 2 --first-frame "$third_first" || return 1
  pushed b2 && pushed p1 || return 1
  recorded rec1 && ffmpeg_recorded ff && recorded rec2 || return 1
  read -r first last < <(pushed_frames p1)
  for name in rec1 ff; do
    whole "$name" "$first" "$last" || return 1
    none_of "$name" 1 $((second_first - 1)) && none_of "$name" "$third_first" 4294967295 || return 1
  done
  same_frames rec1 ff || return 1
  [ "$(frames_of rec2 "$third_first" 4294967295)" -gt 0 ] ||
    { why="rec2 did not hear device 2's producer after the scribbler"; return 1; }
  none_of rec2 "$second_first" $((third_first - 1)) || return 1
  figures="$(grep -c '^scribbler: phase' s.out) phases in device 2's section; device 1: $shared recordings, none lost; device 2: then its producer's audio; nothing of the other device in either"
}

row "producer killed inside a Push (win32; win64 rec, win32 FFmpeg)" \
  row_producer_dies in-push win32 win64 win32
row "producer killed between pushes (win64; win32 rec, win64 FFmpeg)" \
  row_producer_dies between-pushes win64 win32 win64
row "capture programs killed (TerminateProcess, taskkill /F)" row_capture_killed
row "two capture programs (win64 producer; win32 rec, win64 FFmpeg)" \
  row_many win64 250 rec:rec:win32 ff:ff:win64
row "four capture programs (win32 producer; rec and FFmpeg of each)" \
  row_many win32 -250 r32:rec:win32 r64:rec:win64 f32:ff:win32 f64:ff:win64
row "downstream held for 1 s (win64), beside win32 rec, win64 FFmpeg" row_held
row "format change while connected (win64 producer)" row_format_change
row "Stop/Pause/Run cycling for ${cycle_seconds} s, then a cycling producer" row_cycling
row "hostile writer (win32), every other phase, then a producer" \
  row_hostile 1,2,3,4,5,6,7,8,9,10,13 16 win32
row "hostile writer (win64): positions lapping copies under way" row_hostile 11 10 win64
row "hostile writer (win64): a stream ending inside a frame" row_hostile 12 10 win64
row "the section's name taken first (a smaller section, an event)" row_squat
row "device 2's producer killed in a Push, device 1 fed throughout" \
  with_devices 2 row_second_device_dies
row "hostile writer in device 2's section, device 1 fed throughout" \
  with_devices 2 row_second_device_hostile

run_rows "device faults test" "$started_at"
