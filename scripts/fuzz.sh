#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target over a scratch copy of its
# seed corpus in tests/fuzz/corpus/<target>/, so the repository's corpus is never
# written.
#
#   scripts/fuzz.sh [SECONDS]   each target for SECONDS (default 20), all of them
#                               side by side
#   scripts/fuzz.sh --long      each target until it has run 10 million inputs, in
#                               WS_FUZZ_JOBS parallel jobs (default 2) sharing the
#                               count; prints executions and executions per second
#   scripts/fuzz.sh --build     builds the targets alone (the test command builds
#                               them beside its other builds, then runs them)
#
# WS_FUZZ_MAX_LEN bounds the input length (libFuzzer's -max_len) of every target.
# Unset, the push path's scripts are bounded to 128 bytes (some 25 operations:
# connect, run, push and stop several times over); longer ones run several times
# slower, which turns a long run from minutes into hours.
#
# Fails when a target finds a crash, a sanitizer report or a broken invariant; the
# input that did it is left in build/fuzz/findings/<target>/ (copy it into the
# corpus once it is fixed). Logs go to build/fuzz/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# WS_FUZZ_TARGETS picks some of them, e.g. to run two long runs side by side.
all_targets="persist_load_fuzz media_type_fuzz push_path_fuzz feed_reader_fuzz"
read -r -a targets <<<"${WS_FUZZ_TARGETS:-$all_targets}"
long=0
build_only=0
seconds=20
case "${1:-}" in
  --long) long=1 ;;
  --build) build_only=1 ;;
  "") ;;
  *) seconds=$1 ;;
esac
runs=${WS_FUZZ_RUNS:-10000000}
jobs=${WS_FUZZ_JOBS:-2}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${WS_BUILD_JOBS:-6}" --target "${targets[@]}"
[ $build_only -eq 0 ] || exit 0

out=build/fuzz
bin=$out/bin
mkdir -p "$out/logs"
declare -A work=() started=() pids=()

# start TARGET: its scratch corpus, and its runs in the background: one bounded
# by time, or WS_FUZZ_JOBS jobs sharing the inputs of a long run.
start() {
  local t=$1 findings max_len share j
  work[$t]=$(mktemp -d "$out/corpus-$t.XXXXXX")
  cp tests/fuzz/corpus/"$t"/* "${work[$t]}"/
  findings=$out/findings/$t
  mkdir -p "$findings"
  local -a common=(-print_final_stats=1 -artifact_prefix="$findings/")
  max_len=${WS_FUZZ_MAX_LEN:-}
  [ -z "$max_len" ] && [ "$t" = push_path_fuzz ] && max_len=128
  [ -n "$max_len" ] && common+=(-max_len="$max_len")
  common+=("${work[$t]}")
  started[$t]=$(date +%s)
  rm -f "$out"/logs/"$t".job*.log
  pids[$t]=""
  if [ $long -eq 1 ]; then
    share=$(( (runs + jobs - 1) / jobs ))
    for j in $(seq 1 "$jobs"); do
      "$bin/$t" -runs="$share" "${common[@]}" >"$out/logs/$t.job$j.log" 2>&1 &
      pids[$t]+=" $!"
    done
  else
    "$bin/$t" -max_total_time="$seconds" "${common[@]}" >"$out/logs/$t.job1.log" 2>&1 &
    pids[$t]=$!
  fi
}

# finish TARGET: waits for its runs and says what they did; the figures are the
# sums of its jobs'.
finish() {
  local t=$1 rc=0 p elapsed execs rate log=$out/logs/$t.log
  for p in ${pids[$t]}; do wait "$p" || rc=1; done
  cat "$out"/logs/"$t".job*.log >"$log"
  elapsed=$(( $(date +%s) - started[$t] ))
  execs=$(awk '/stat::number_of_executed_units/ {n += $2} END {print n + 0}' "$log")
  rate=$(( execs / (elapsed > 0 ? elapsed : 1) ))
  if [ $rc -ne 0 ] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: )' "$log"; then
    echo "$t: FAILED after $execs executions; see $log and $out/findings/$t/"
    grep -E 'invariant broken|ERROR|SUMMARY' "$log" | head -5 || true
    status=1
  else
    echo "$t: $execs executions in ${elapsed}s ($rate exec/s), no crash, no sanitizer report"
  fi
  rm -rf "${work[$t]}"
}

status=0
if [ $long -eq 1 ]; then
  # One target at a time, its jobs sharing the machine.
  for t in "${targets[@]}"; do
    start "$t"
    finish "$t"
  done
else
  # Bounded by time, the targets run side by side.
  for t in "${targets[@]}"; do start "$t"; done
  for t in "${targets[@]}"; do finish "$t"; done
fi
exit $status
