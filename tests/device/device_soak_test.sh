#!/usr/bin/env bash
# The Wav Source Device over a long stream, under Wine, with real processes of
# both bitnesses: in each row a producer (device_producer.exe) pushes 10 ms
# blocks by its own timer for SECONDS (default 3600) into two capture programs
# (device_recorder.exe, win32 and win64) that record throughout:
# - a producer whose clock keeps real time;
# - one whose clock runs 0.1 % fast: the feed paces it, and nothing is dropped
#   for it;
# - one whose clock runs 0.1 % slow: the devices fill what it does not bring
#   with silence, counted as inserted;
# - two devices (regsvr32 /i:2 in the row's prefix): a producer into each, one
#   keeping real time (win32, device 1), one 0.1 % fast (win64, device 2), each
#   device recorded by its two capture programs: each must hear its own producer
#   alone.
# A prefix holds one feed for each device (one session), so each row runs in a
# private prefix of its own, all of them at once.
#
# Each row checks that every program ends well (the recorders' verdicts: every
# sample silence or the pattern in order, with exact contiguous times, the
# device's counts agreeing; its first and last pattern frames its producer's
# first and last, so that it heard that producer from its start to its end and
# no other); that the Push->Receive latency stays within the
# latency target and one buffer (its 99th percentile over the first minute and
# over the last, with an allowance for the machine); and that no process grew
# from its figures at one minute to those at the end (private bytes by less
# than 1 MiB, at most a thread and two handles the platform makes lazily). It prints, per row: the frames the
# devices dropped and inserted, the latency at the start and the end, and every
# process's private bytes and handles at a minute and at the end.
#   tests/device/device_soak_test.sh [SECONDS]
# Under two minutes, the first figures come at half of SECONDS. Needs the win32
# and win64 presets built.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
root=$PWD
seconds=${1:-3600}
. scripts/wine-prefix.sh
. scripts/capture-tools.sh
# Bounds, in seconds: each Windows program's run beyond its own length, and each
# wait for a program's output.
run_bound=60
await_bound=30
# The latency target (40 ms) and one buffer (the recorders' 10 ms), and how much
# later a sample may come on a loaded machine, whose threads wait their turn.
latency_bound_ms=50
late_allowance_ms=30
declare -A tool
for bits in win32 win64; do
  for name in device_producer device_recorder; do
    tool[$bits/$name]=$root/build/$bits/bin/$name.exe
  done
done
. tests/device/capture_rows.sh
. tests/device/device_programs.sh
started_at=$SECONDS
rows_setup device_soak_test "${tool[@]}"

# Where device 2's producer begins the pattern: a quarter of a lap on from
# device 1's, so that the push table, indexed by frame, tells them apart.
second_first=4000000
# The first figures at a minute (half of a short run), the last at the end.
early=60
[ "$seconds" -ge 120 ] || early=$((seconds / 2))

# figures_of NAME: NAME's figures lines, the one at the first
# point and the last, as "bytes handles threads" each.
figures_of() {
  tr -d '\r' <"$1.out" | sed -n 's/^[a-z]*: figures at [0-9.]* s: private bytes \([0-9]*\) ([^)]*), handles \([0-9]*\) ([^)]*), threads \([0-9]*\).*/\1 \2 \3/p' |
    sed -n '1p;$p'
}
# latency_of NAME: the recorder's first and last latency window, "median 99% "
# each, in ms.
latency_of() {
  tr -d '\r' <"$1.out" | sed -n 's/^recorder: figures at .*: median \([0-9.]*\) ms, 99% \([0-9.]*\) ms.*/\1 \2/p' |
    sed -n '1p;$p'
}
# counts_of NAME: the device's dropped and inserted frames at the recorder's last
# figures.
counts_of() {
  tr -d '\r' <"$1.out" | sed -n 's/^recorder: figures at .*counts: \([0-9]*\) dropped, \([0-9]*\) inserted/\1 \2/p' |
    tail -n 1
}

# steady NAME: NAME's figures at the end are those at the first point: private
# bytes less than 1 MiB more, at most one thread and two handles more (the
# platform makes some of its objects lazily: seen, a handle more in a process
# whose feed first paced it after the first figures); notes them. A handle or a
# byte left by each push or buffer would show far beyond it.
steady() {
  local b1 h1 t1 b2 h2 t2
  { read -r b1 h1 t1 && read -r b2 h2 t2; } < <(figures_of "$1")
  if [ -z "${t2:-}" ]; then
    why="$1 printed no figures at the end"
    return 1
  fi
  grown+=" $1 $((b1 / 1024)) -> $((b2 / 1024)) KiB, $h1 -> $h2 handles;"
  if [ $((b2 - b1)) -ge 1048576 ] || [ "$h2" -gt $((h1 + 2)) ] || [ "$t2" -gt $((t1 + 1)) ]; then
    why="$1 grew from $early s to the end: private bytes $b1 -> $b2, handles $h1 -> $h2, threads $t1 -> $t2"
    return 1
  fi
}
# prompt NAME: the recorder's latency over the first window and the last stays
# within the bound; notes them.
prompt() {
  local m1 p1 m2 p2 bound=$((latency_bound_ms + late_allowance_ms))
  { read -r m1 p1 && read -r m2 p2; } < <(latency_of "$1")
  if [ -z "${p2:-}" ]; then
    why="$1 printed no latency at the end"
    return 1
  fi
  late+=" $1 ${m1}/${p1} -> ${m2}/${p2} ms;"
  if awk -v a="$p1" -v b="$p2" -v bound="$bound" 'BEGIN { exit !(a > bound || b > bound) }'; then
    why="$1's Push->Receive latency, 99th percentile: $p1 ms over the first window, $p2 ms over the last, beyond $bound ms"
    return 1
  fi
}

# heard NAME FIRST LAST: the recorder's first pattern frame is FIRST and its
# last LAST, its producer's: it heard that producer to its end, and no other
# (its verdict holds every frame after the one before it).
heard() {
  local got
  got=$(awk 'NR == 1 { f = $1 } { l = $2 } END { print f + 0, l + 0 }' "$1.segments")
  [ "$got" = "$2 $3" ] && return 0
  why="$1 recorded the pattern frames ${got/ /..}, not its producer's $2..$3"
  return 1
}

# soak_start TAG DEVICE BITS SKEW_PPM FIRST: recorders TAGr32 and TAGr64 of
# DEVICE, then producer TAGp of BITS into it, whose clock runs SKEW_PPM off,
# from pattern frame FIRST.
soak_start() {
  local tag=$1 device=$2
  # The recorders' points relative to their start, a little before the
  # producer's: the first a minute into the stream, the last at its end.
  recorder "${tag}r32" win32 $((seconds + 8)) --device "$device" \
    --figures-at "$((early + 4)),$((seconds + 4))" || return 1
  recorder "${tag}r64" win64 $((seconds + 8)) --device "$device" \
    --figures-at "$((early + 2)),$((seconds + 2))" || return 1
  producer "${tag}p" "$3" "$seconds" --device "$device" --skew-ppm "$4" --first-frame "$5" \
    --figures-at "$early,$((seconds - 1))"
}
# soak_check TAG: what soak_start started ended well, heard its producer alone,
# in time, and grew not; notes the figures.
soak_check() {
  local tag=$1 r d i first last
  pushed "${tag}p" && recorded "${tag}r32" && recorded "${tag}r64" || return 1
  read -r first last < <(pushed_frames "${tag}p")
  for r in "${tag}r32" "${tag}r64"; do
    heard "$r" "$first" "$last" && prompt "$r" && steady "$r" || return 1
    read -r d i < <(counts_of "$r")
    lost+=" $r $d dropped, $i inserted;"
  done
  steady "${tag}p"
}
soak_figures() {
  figures="frames:${lost%;}; latency median/99% at the start -> the end:${late%;}; grown:${grown%;}"
}

# row_soak BITS SKEW_PPM: a producer of BITS whose clock runs SKEW_PPM off into
# a recorder of each bitness.
row_soak() {
  grown="" late="" lost=""
  soak_start "" 1 "$1" "$2" 1 && soak_check "" || return 1
  soak_figures
}

# Devices 1 and 2 at once: a real-time producer (win32) into device 1, one 0.1 %
# fast (win64) into device 2, each device recorded by a recorder of each bitness.
row_soak_devices() {
  grown="" late="" lost=""
  soak_start d1 1 win32 0 1 && soak_start d2 2 win64 1000 "$second_first" || return 1
  soak_check d1 && soak_check d2 || return 1
  soak_figures
}

row "real-time producer (win64), $seconds s" row_soak win64 0
row "producer's clock 0.1 % fast (win32), $seconds s" row_soak win32 1000
row "producer's clock 0.1 % slow (win64), $seconds s" row_soak win64 -1000
row "two devices: real time (win32), 0.1 % fast (win64), $seconds s" with_devices 2 row_soak_devices
# A lane for each row: all of them at once, whatever the machine.
rows_lanes=${#row_names[@]}
run_rows "device soak test" "$started_at"
