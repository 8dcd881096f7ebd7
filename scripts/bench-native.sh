#!/usr/bin/env bash
# Builds the native benchmarks (the `bench` preset: Release, no sanitizers), runs
# them and prints their tables:
#   1. wall time per push of 10 ms, 100 ms and 1 s of 44.1 kHz 16-bit stereo, for
#      our filter, memcpy of the same bytes and GStreamer's appsrc -> fakesink
#      (when its development files are present), with the ratios between them;
#   2. instructions per push above the memcpy of its bytes, counted by callgrind;
#   3. pushes per second from N filters in N graphs on N threads;
#   4. heap bytes a filter costs, the allocator's buffer, and what its pushes add
#      (nothing after the first);
#   5. instructions per 10 ms block through the capture device's shared section
#      (writer, reader, sample conversion) above the memcpy of its bytes, per step
#      of the device's pacer, and through the conversion pipeline into other rates
#      (with the pipeline's own share), counted by callgrind, then the wall time of
#      each per block as a share of one core beside the unconverted path's, in
#      rounds in one process, with the pipeline's goal; no block may take heap
#      memory;
#   6. the sample-rate converter (speexdsp's resampler through resampler/) at each
#      quality, for 44.1 -> 48, 48 -> 44.1 and 48 -> 16 kHz: SNR, gain, alias
#      rejection, latency, wall time and heap blocks after Init, with the goals each
#      quality misses (bench/resampler_bench.cpp);
#   7. the converter's instructions per output frame, counted by callgrind.
# Installs what it needs with apt-get, only when it is missing. Optional settings:
# BENCH_JOBS (build jobs, 6), BENCH_MIN_TIME (seconds a timing, 0.5), BENCH_PUSHES
# (N of the instruction counts, 400), BENCH_SCALING_SECONDS (a scaling run, 0.5),
# BENCH_BLOCKS (N of the section's instruction counts, 1000), BENCH_WALL_BLOCKS
# (blocks of each mode in the section's wall times, 100000), BENCH_RESAMPLER_FRAMES
# (N input frames of the converter's instruction counts, 24000).
#
# How the instruction counts are made: push_count runs a fixed number of pushes
# and exits. Each block size runs under callgrind four times: our push N and 2N
# times, and a loop that only copies the same bytes N and 2N times. The totals of
# the N runs are subtracted from those of the 2N runs, which cancels start-up,
# connection and teardown, and leaves the cost of N pushes (or N copies); the copy
# is then subtracted from the push and the rest divided by N. Whole-program totals
# need no markers in the code and count every thread, which appsrc's streaming
# thread needs. section_count does the same for the section's blocks.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

need=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need+=(cmake)
have g++ || need+=(g++)
have pkg-config || need+=(pkg-config)
have valgrind || need+=(valgrind)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
pkg-config --exists gstreamer-1.0 2>/dev/null || need+=(libgstreamer1.0-dev)
pkg-config --exists gstreamer-app-1.0 2>/dev/null || need+=(libgstreamer-plugins-base1.0-dev)
# appsrc comes with the base plugins, fakesink with the core library.
gst_plugins="$(pkg-config --variable=pluginsdir gstreamer-1.0 2>/dev/null ||
  echo /usr/lib/x86_64-linux-gnu/gstreamer-1.0)"
[ -f "$gst_plugins/libgstapp.so" ] || need+=(gstreamer1.0-plugins-base)
[ -f "$gst_plugins/libgstcoreelements.so" ] || need+=(libgstreamer1.0-0)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${need[@]}"
fi

jobs="${BENCH_JOBS:-6}"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$jobs" --target push_bench push_count push_scaling filter_memory \
  section_count resampler_bench >/dev/null
bin="$root/build/bench/bin"

echo "== Wall time per push (one run; machines are noisy, compare within the run)"
"$bin/push_bench" --benchmark_min_time="${BENCH_MIN_TIME:-0.5}"

echo
echo "== Instructions per push above the memcpy of its bytes (callgrind)"
# Total instructions of one run of a counting program (push_count, section_count)
# with the given arguments. A run that fails (a push refused, the filter not
# connected, a block not read whole) prints what it said and yields no figure: its
# count would cover only part of the work.
instructions() {
  local program=$1 out rc=0 total
  shift
  out="$(mktemp -d)"
  valgrind --tool=callgrind --callgrind-out-file="$out/cg.out" "$bin/$program" "$@" \
    >/dev/null 2>"$out/log" || rc=$?
  total="$(sed -n 's/^summary: *//p; s/^totals: *//p' "$out/cg.out" 2>/dev/null | head -n1)"
  if [ "$rc" -ne 0 ] || ! [[ "$total" =~ ^[0-9]+$ ]]; then
    echo "bench-native: $program $* failed under callgrind (exit $rc):" >&2
    grep -v '^==' "$out/log" >&2 || tail -n 20 "$out/log" >&2
    rm -rf "$out"
    return 1
  fi
  rm -rf "$out"
  echo "$total"
}
per_push() {  # mode frames pushes -> instructions per push of that mode
  local a b
  a="$(instructions push_count "$1" "$2" "$3")" || return 1
  b="$(instructions push_count "$1" "$2" $(($3 * 2)))" || return 1
  echo $(((b - a) / $3))
}
modes=(push)
"$bin/push_count" appsrc 1 1 >/dev/null 2>&1 && modes+=(appsrc)
printf '%-8s %10s %12s %14s %16s\n' block bytes memcpy "${modes[@]/%/ above}"
pushes="${BENCH_PUSHES:-400}"
for frames in 441 4410 44100; do
  copy="$(per_push memcpy "$frames" "$pushes")" || exit 1
  row=()
  for mode in "${modes[@]}"; do
    push="$(per_push "$mode" "$frames" "$pushes")" || exit 1
    row+=("$((push - copy))")
  done
  printf '%-8s %10d %12d %14s %16s\n' "$((frames / 441 * 10)) ms" $((frames * 4)) "$copy" \
    "${row[@]}"
done
echo "(memcpy: instructions of the copy alone; 'above': a push or buffer minus that copy)"

echo
"$bin/push_scaling" "${BENCH_SCALING_SECONDS:-0.5}"

echo
"$bin/filter_memory"

echo
echo "== Instructions per 10 ms block through the capture device's section (callgrind)"
blocks="${BENCH_BLOCKS:-1000}"
per_block() {  # mode -> instructions per block of that mode
  local a b
  a="$(instructions section_count "$1" "$blocks")" || return 1
  b="$(instructions section_count "$1" $((blocks * 2)))" || return 1
  echo $(((b - a) / blocks))
}
printf '%-40s %6s %8s %8s %14s\n' block bytes ours memcpy "ours - memcpy"
section_row() {  # label bytes ours memcpy
  printf '%-40s %6s %8d %8d %14d\n' "$1" "$2" "$3" "$4" $(($3 - $4))
}
ours="$(per_block pcm16)" || exit 1
copy="$(per_block memcpy-pcm16)" || exit 1
section_row "48 kHz 16-bit stereo" 1920 "$ours" "$copy"
ours="$(per_block float)" || exit 1
unconverted="$(per_block float-read)" || exit 1
copy="$(per_block memcpy-float)" || exit 1
section_row "48 kHz float stereo, converted to 16-bit" 3840 "$ours" "$copy"
printf '%-40s %6s %8d %8s %14s\n' "  of which ConvertToPcm16 (960 samples)" - $((ours - unconverted)) - -
ours="$(per_block wrap)" || exit 1
place="$(per_block wrap-place)" || exit 1
copy="$(per_block memcpy-wrap)" || exit 1
section_row "16-bit stereo across the ring's end" 1920 $((ours - place)) "$copy"
pacer="$(per_block pacer)" || exit 1
printf '%-40s %6s %8d %8s %14s\n' "pacer: Next for one buffer" - "$pacer" - -
# Through the conversion pipeline into 10 ms buffers; the pipeline alone beneath.
pipeline_row() {  # label bytes mode
  local ours alone
  ours="$(per_block "$3")" || return 1
  alone="$(per_block "pipeline-$3")" || return 1
  printf '%-40s %6s %8d %8s %14s\n' "$1" "$2" "$ours" - -
  printf '%-40s %6s %8d %8s %14s\n' "  of which the pipeline" - "$alone" - -
}
pipeline_row "48 kHz float stereo -> 48 kHz 16-bit" 3840 48f-48 || exit 1
pipeline_row "48 kHz float stereo -> 44.1 kHz 16-bit" 3840 48f-44 || exit 1
pipeline_row "44.1 kHz 16-bit stereo -> 48 kHz 16-bit" 1764 44-48 || exit 1
pipeline_row "48 kHz 16-bit stereo -> 16 kHz 16-bit" 1920 48-16 || exit 1
echo "(ours: FeedWriter::Write, then Refresh, Available and Read, one writer and one reader on"
echo " one thread; the float row adds ConvertToPcm16; memcpy: the two copies of the block, into"
echo " the ring and out of it; the ring's end: a block placed across it, the placing subtracted;"
echo " '->': the block then through ConvertPipeline into the connection's 10 ms buffers, at"
echo " the resampler's quality for the device)"
"$bin/section_count" wall "${BENCH_WALL_BLOCKS:-100000}"

echo
"$bin/resampler_bench"

echo
echo "== Instructions per output frame of the converter, 2 channels, 480-frame blocks (callgrind)"
frames="${BENCH_RESAMPLER_FRAMES:-24000}"
conversions=("44100 48000" "48000 44100" "48000 16000")
printf '%-3s %10s %10s %10s\n' q '44.1>48' '48>44.1' '48>16'
for quality in 0 1 2 3 4 5 6 7 8 9 10; do
  row=()
  for conversion in "${conversions[@]}"; do
    # Runs of N and 2N input frames, the frames each made from the run itself.
    a="$(instructions resampler_bench count "$quality" $conversion "$frames")" || exit 1
    b="$(instructions resampler_bench count "$quality" $conversion $((frames * 2)))" || exit 1
    made_a="$("$bin/resampler_bench" count "$quality" $conversion "$frames")"
    made_b="$("$bin/resampler_bench" count "$quality" $conversion $((frames * 2)))"
    row+=("$(((b - a) / (made_b - made_a)))")
  done
  printf '%-3s %10s %10s %10s\n' "$quality" "${row[@]}"
done
echo "(runs of N and 2N input frames subtracted: Init and start-up cancel)"
