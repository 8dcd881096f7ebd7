#!/usr/bin/env bash
# Runs every test: the format of the sources and the documents' agreement with the
# tree (scripts/docs_check.py), the native build under AddressSanitizer
# and UndefinedBehaviorSanitizer, under ThreadSanitizer, the win32 and win64 builds
# under Wine (each with its own private prefix); then, with both Windows builds, the
# release package made from them, FFmpeg recording from the capture device with both,
# the capture device under faults between its processes and hostile contents of its
# section, and a minute of the capture device's soak; and the fuzz targets for a
# short bound.
#
#   scripts/test.sh           every stage
#   scripts/test.sh --quick   the unit stages alone, for a developer's loop:
#                             configure, build and ctest of each preset (WS_QUICK=1
#                             does the same)
#
# The stages run side by side, each as soon as the stages it needs have passed: the
# two Windows builds first, at full priority, since the Wine stages wait on them and
# then run in real time; the native builds and the fuzz build beside them in the
# scheduler's idle class, taking what the others leave idle; and the Wine prefixes
# of the capture stages, made beside the builds. The native tests and the fuzz
# targets, which fill every core they get, wait for the capture stages, whose bounds
# are timed, and the package test yields to them; on a machine of fewer than 8 cores
# the Wine stages take turns: the win32 tests, the win64 tests, then the package,
# FFmpeg and soak tests, then the faults test, whose bounds are the tightest. Each
# stage's output goes to a log of its own, printed whole when the stage ends, with
# its time. The run ends with every stage's time, a line of what each stage ran,
# and, when a stage failed, its log again and its name; it exits non-zero then.
#
# WS_PRESETS picks the presets (default "native tsan win32 win64"; the package and
# capture stages need win32 and win64); WS_FUZZ_SECONDS bounds each fuzz target
# (default 20); WS_FAULTS_ROWS, WS_FAULTS_CYCLE_SECONDS and WS_CAPTURE_LANES reach
# the capture tests.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=${WS_QUICK:-0}
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick]" >&2; exit 2 ;;
esac
./scripts/install-deps.sh
. scripts/wine-prefix.sh
. scripts/capture-tools.sh

presets=${WS_PRESETS:-native tsan win32 win64}
windows=0
[[ " $presets " == *" win32 "* && " $presets " == *" win64 "* ]] && windows=1
cores=$(nproc)
# On a machine of few cores the Wine stages take turns (below).
few_cores=0
[ "$cores" -ge 8 ] || few_cores=1

# The builds take about 2.7 GB (native 1.4, tsan 0.5, win32, win64 and fuzz 0.25
# each), and each Wine prefix 1.3 GB: one for each Windows preset's tests, and with
# both, the package test's, the capture tests' lanes and the soak's four rows, all
# at once. A full disk shows up later as failures far from their cause, so say it
# first.
capture=0
[ "$quick" -eq 1 ] || [ "$windows" -eq 0 ] || capture=1
# The capture stages' prefixes: the package test's (one, then one of 32-bit
# Windows), the lanes of FFmpeg's and of the faults, and the soak's four rows.
pooled=$((1 + 2 * $(ws_capture_lanes) + 4))
prefixes=0
for preset in win32 win64; do [[ " $presets " == *" $preset "* ]] && prefixes=$((prefixes + 1)); done
[ "$capture" -eq 0 ] || prefixes=$((prefixes + pooled + 1))
need_mb=$((2800 + 1300 * prefixes))
free_mb=$(df -Pm . | awk 'NR == 2 { print $4 }')
[ "$free_mb" -ge "$need_mb" ] ||
  echo "test.sh: only $free_mb MB free here; this run needs about $((need_mb / 1024)) GB" >&2

# The stages' logs, the pool of prefixes (below) and the stages' temporary
# folder (so that what a stage cut short leaves there goes too); removed at the
# end with whatever still runs.
logs=$(mktemp -d)
export TMPDIR=$logs/tmp
mkdir "$TMPDIR"
pool=""
declare -A pid_of=()
end_stages() {
  local name
  for name in "${!pid_of[@]}"; do kill -TERM -- "-${pid_of[$name]}" 2>/dev/null || true; done
  for name in "${!pid_of[@]}"; do wait "${pid_of[$name]}" 2>/dev/null || true; done
  [ -z "$pool" ] || ws_pool_drain "$pool"
  # A Windows preset's prefix, made by its build, when its tests did not end (their
  # fixture's cleanup removes it).
  for name in $presets; do
    [[ $name != win* ]] || [ ! -d "build/$name/wineprefix" ] || "build/$name/wine-run" --stop-prefix
  done
  rm -rf "$logs"
}
trap end_stages EXIT

# --- The stages: each a command run in the background at PRIORITY, its output in
# a log of its own, once the stages NEEDS have passed and the stages AFTER have
# ended (each a comma-separated list). PRIORITY is a niceness, or idle: the
# scheduler's idle class, which runs only on what nothing else wants (a build at
# niceness 19 beside the Wine tests still changed their threads' timing: on two
# cores the push stress test's accepted pushes fell from 390..8000 over 40 runs
# to 2..5220 over 20, and below what its checks need in 4; in the idle class,
# 974..7207).
stage_names=()
declare -A stage_needs=() stage_after=() stage_priority=() stage_command=()
# stage NAME NEEDS AFTER PRIORITY COMMAND...
stage() {
  stage_names+=("$1")
  stage_needs[$1]=$2
  stage_after[$1]=$3
  stage_priority[$1]=$4
  stage_command[$1]=$(printf '%q ' "${@:5}")
}

# The two Windows builds at once share the cores; each low-priority build beside
# them gets a third of them. Two jobs each at least, so that a build's serial
# steps, or the last build left, leave no core idle.
windows_jobs=$(((cores + 1) / 2))
low_jobs=$(((cores + 2) / 3))
[ "$windows_jobs" -ge 2 ] || windows_jobs=2
[ "$low_jobs" -ge 2 ] || low_jobs=2

# build PRESET JOBS: configures and builds PRESET. A Windows preset's tests run in
# a prefix that their fixture makes: it is made here beside the build instead
# (wine-run --make-prefix, as the fixture does), so that the tests need not wait
# for it (they leave the fixture's setup out).
build() {
  local preset=$1 jobs=$2 prefix_pid="" rc=0
  cmake --preset "$preset" >/dev/null
  if [[ $preset == win* ]]; then
    "build/$preset/wine-run" --make-prefix >"$logs/$preset-prefix.log" 2>&1 &
    prefix_pid=$!
  fi
  cmake --build --preset "$preset" -j "$jobs" || rc=$?
  [ -z "$prefix_pid" ] && return "$rc"
  if ! wait "$prefix_pid"; then
    echo "test.sh: the $preset tests' Wine prefix was not made:"
    cat "$logs/$preset-prefix.log"
    rc=1
  fi
  [ "$rc" -eq 0 ] || "build/$preset/wine-run" --stop-prefix
  return "$rc"
}
# unit_tests PRESET: its ctest; the fixture's cleanup removes a Windows preset's
# prefix at the end.
unit_tests() {
  local -a fixture=()
  [[ $1 == win* ]] && fixture=(-E '^wine_prefix_up$' -FS '^wine_prefix$')
  ctest --preset "$1" -j 4 "${fixture[@]}"
}

# The sources' format and the documents' agreement with the tree: both run, and
# either failing fails the stage.
sources_check() {
  local rc=0
  ./scripts/format-check.sh || rc=1
  /usr/bin/python3 scripts/docs_check.py || rc=1
  return "$rc"
}
[ "$quick" -eq 1 ] || stage format "" "" 0 sources_check
for preset in $presets; do
  case $preset in
    win32 | win64) stage "$preset build" "" "" 0 build "$preset" "$windows_jobs" ;;
    *) stage "$preset build" "" "" idle build "$preset" "$low_jobs" ;;
  esac
done
[ "$quick" -eq 1 ] || stage "fuzz build" "" "" idle env WS_BUILD_JOBS="$low_jobs" ./scripts/fuzz.sh --build
# The capture stages: the release package made from the two Windows builds, used
# as a user would, and the capture device under FFmpeg, faults and a soak. Their
# prefixes are made beside the builds, in a pool that they take them from
# (wine-prefix.sh), so that no prefix is made (a burst of work for the processor
# and the disk) while the timed rows run; a prefix the pool lacks they make.
capture_stages=()
pool=""
if [ "$capture" -eq 1 ]; then
  pool=$logs/pool
  export WS_PREFIX_POOL=$pool
  stage "Wine prefixes" "" "" 0 ws_pool_fill "$pool" "win64:$pooled" win32:1
  capture_stages=(package "FFmpeg capture" "capture device faults" "capture device soak")
  both="win32 build,win64 build"
  # On few cores the Wine stages take turns, where their starts (the first
  # programs of each prefix, the checkers' builds) would disturb others' timing:
  # the Windows presets' tests first (the push stress test's threads, beside the
  # capture stages' starts, once ran so unevenly that no Stop came from inside a
  # Receive), the faults' timed rows last (beside the others' starts a recorder's
  # samples were held for 300 ms and more, failing the silence bound twice in four
  # runs).
  capture_after="Wine prefixes"
  faults_after=$capture_after
  if [ "$few_cores" -eq 1 ]; then
    capture_after+=",win32 tests,win64 tests"
    faults_after="$capture_after,package,FFmpeg capture,capture device soak"
  fi
  # Its own builds (the package, the consumer) are bursts of work and nothing of
  # it is timed: beside the timed rows, it yields to them.
  stage package "$both" "$capture_after" 10 ./tests/package/package_test.sh
  stage "FFmpeg capture" "$both" "$capture_after" 0 ./tests/device/ffmpeg_capture_test.sh
  stage "capture device faults" "$both" "$faults_after" 0 ./tests/device/device_faults_test.sh
  stage "capture device soak" "$both" "$capture_after" 0 ./tests/device/device_soak_test.sh 60
fi
# The stages that fill every core they get (the native tests, the fuzz targets)
# run after the capture stages, whose bounds are timed: beside them on 15 cores,
# with the fuzz targets starting, the first faults row once found the takeover
# producer's audio stamped right after the dead one's (its silence not come yet).
busy_after=""
[ ${#capture_stages[@]} -eq 0 ] || busy_after=$(printf '%s,' "${capture_stages[@]}")
# On few cores the Windows presets' tests take turns too: beside the other
# preset's, 3 of 20 runs of the push stress test fell below what its checks need.
wine_tests_after=""
for preset in $presets; do
  case $preset in
    win32 | win64)
      stage "$preset tests" "$preset build" "$wine_tests_after" 0 unit_tests "$preset"
      [ "$few_cores" -eq 0 ] || wine_tests_after="$preset tests"
      ;;
    *) stage "$preset tests" "$preset build" "$busy_after" 0 unit_tests "$preset" ;;
  esac
done
# Each fuzz target for a short bound over its seed corpus.
[ "$quick" -eq 1 ] || stage fuzz "fuzz build" "$busy_after" 0 ./scripts/fuzz.sh "${WS_FUZZ_SECONDS:-20}"

# --- Running them.
declare -A state=() began=() took=() stage_rc=() name_of=()
# Each background stage in a process group of its own, so that an interrupted run
# stops all of it.
set -m

# start NAME: runs the stage; the processor time of what it ran goes to NAME.times
# (user and system, as the builtin times says them for its children).
start() {
  local name=$1
  (
    case ${stage_priority[$name]} in
      0) ;;
      idle) chrt --idle -p 0 "$BASHPID" ;;
      *) renice -n "${stage_priority[$name]}" -p "$BASHPID" >/dev/null ;;
    esac
    set +e
    eval "${stage_command[$name]}"
    rc=$?
    times >"$logs/$name.times"
    exit "$rc"
  ) </dev/null >"$logs/$name.log" 2>&1 &
  pid_of[$name]=$!
  name_of[$!]=$name
  began[$name]=$SECONDS
  state[$name]=running
}

# ready NAME: its stages NEEDS have passed and AFTER have ended; false, with
# state skipped, when one it needs failed or was skipped.
ready() {
  local -a needs after
  local other
  IFS=',' read -r -a needs <<<"${stage_needs[$1]}"
  IFS=',' read -r -a after <<<"${stage_after[$1]}"
  for other in "${needs[@]}"; do
    [ -n "$other" ] || continue
    case ${state[$other]:-} in
      passed) ;;
      failed | skipped) state[$1]=skipped; stage_rc[$1]="needs $other"; return 1 ;;
      *) return 1 ;;
    esac
  done
  for other in "${after[@]}"; do
    [ -n "$other" ] || continue
    case ${state[$other]:-} in
      passed | failed | skipped) ;;
      *) return 1 ;;
    esac
  done
}

# summary_of NAME: what the stage ran, from its log: ctest's count, or a table's
# last line.
summary_of() {
  local log=$logs/$1.log counts failed total
  counts=$(sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests failed out of \([0-9]*\)$/\1 \2/p' "$log" | tail -n 1)
  if [ -n "$counts" ]; then
    read -r failed total <<<"$counts"
    [ "$failed" -eq 0 ] && echo "$total tests passed" || echo "$failed of $total tests failed"
    return
  fi
  case $1 in
    fuzz) echo "$(grep -c 'no crash, no sanitizer report' "$log") targets ran clean" ;;
    format) sed -n 's/^docs_check: //p' "$log" | tail -n 1 ;;
    "Wine prefixes") sed -n 's/^ws_pool_fill: \(.* prefixes made\) in .*/\1/p' "$log" ;;
    *) grep -E '^(all [0-9]+ (rows|checks) passed|[0-9]+ of [0-9]+ (rows|checks) failed)' "$log" | tail -n 1 ;;
  esac
}

while :; do
  # Start every stage whose stages have passed; pass over those that cannot run.
  started=()
  for name in "${stage_names[@]}"; do
    [ -z "${state[$name]:-}" ] || continue
    if ready "$name"; then
      start "$name"
      started+=("$name")
    fi
  done
  [ ${#started[@]} -eq 0 ] || echo "test.sh: at $SECONDS s started: $(printf '%s, ' "${started[@]}" | sed 's/, $//')"
  [ ${#pid_of[@]} -gt 0 ] || break
  rc=0
  done_pid=""
  wait -n -p done_pid || rc=$?
  [ -n "$done_pid" ] || { echo "test.sh: lost track of its stages (wait gave $rc)"; exit 1; }
  name=${name_of[$done_pid]}
  unset "pid_of[$name]"
  took[$name]=$((SECONDS - began[$name]))
  # The processor seconds of the stage's processes (not of Wine's servers, which
  # are no children of theirs).
  cpu=$(awk 'NR == 2 { gsub(/[ms]/, " "); printf "%.0f", $1 * 60 + $2 + $3 * 60 + $4 }' \
    "$logs/$name.times" 2>/dev/null || true)
  when="${took[$name]} s (from ${began[$name]} s; processor ${cpu:-?} s)"
  if [ "$rc" -eq 0 ]; then
    state[$name]=passed
    echo "=== $name: passed in $when ==="
  else
    state[$name]=failed
    stage_rc[$name]="exit $rc"
    echo "=== $name: FAILED (exit $rc) in $when ==="
  fi
  cat "$logs/$name.log"
done

# --- The end: the failing stages' logs again, every stage's time, what they ran.
bad=()
times=()
ran=()
for name in "${stage_names[@]}"; do
  case ${state[$name]:-} in
    passed) times+=("$name ${took[$name]} s") ;;
    failed)
      times+=("$name ${took[$name]} s (FAILED)")
      bad+=("$name (${stage_rc[$name]})")
      echo "=== $name FAILED (${stage_rc[$name]}): its log again ==="
      cat "$logs/$name.log"
      ;;
    *) bad+=("$name (not run: ${stage_rc[$name]:-not started})") ;;
  esac
  if [ -n "${took[$name]:-}" ]; then
    what=$(summary_of "$name") || true
    [ -z "$what" ] || ran+=("$name: $what")
  fi
done
echo "test.sh: $(printf '%s; ' "${times[@]}")in all $SECONDS s"
[ ${#ran[@]} -eq 0 ] || echo "test.sh: $(printf '%s; ' "${ran[@]}" | sed 's/; $//')"
if [ ${#bad[@]} -gt 0 ]; then
  echo "test.sh: FAILED: $(printf '%s, ' "${bad[@]}" | sed 's/, $//')"
  exit 1
fi
