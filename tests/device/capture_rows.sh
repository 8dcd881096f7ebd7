# Sourced by the capture tests' scripts (ffmpeg_capture_test.sh,
# device_faults_test.sh, device_soak_test.sh): the table of rows they run, each in
# a folder of its own, and the Windows programs of a row, each in the background
# under timeout through the Wine runner, waited for with a bound.
#
# The sourcing script sets root (the repository), run_bound and await_bound
# (seconds), then calls rows_setup. A row is `row NAME FUNCTION ARGS...`:
# FUNCTION runs in the row's folder, sets `figures`, or sets `why` and fails;
# `step` names what it is at, for a hang's message. When rows_only is set (an
# extended regular expression), only the rows whose names match it run.
#
# The rows run in lanes side by side: each lane a private prefix of its own with
# both DLLs registered (a prefix holds one feed, so rows that share one must not
# overlap), running one row after another, each time the next row that no lane
# has taken; the rows whose names match rows_first (the long ones, so that the
# lanes end together) are taken before the others. rows_lanes lanes (by default
# ws_capture_lanes of capture-tools.sh, which the sourcing script sources
# first), never more than there are rows. What a row printed comes out whole when
# it ends, and the table in the rows' order at the end.
#   rows_setup NAME FILE...
#                      checks that FILE... and both DLLs are built, fetches the
#                      FFmpeg builds (ffmpeg[win32|win64]), makes scratch (removed
#                      at the end, with whatever is still running) and builds
#                      capture_check there ($capture_check); exits the script when
#                      any of that fails
#   run_rows TITLE STARTED
#                      runs the rows in their lanes and prints the table, and how
#                      long since STARTED (seconds); false when a row failed, did
#                      not run, or a lane had no prefix
#   launch NAME BITS BOUND PROGRAM ARGS...
#                      PROGRAM under the loader of BITS (win32|win64), in the
#                      background, ended by timeout after BOUND seconds: NAME.out,
#                      NAME.err, NAME.rc, and pid.NAME (its timeout's pid)
#   finish NAME        waits for it and sets rc to its exit status
#   with_devices N FUNCTION ARGS...
#                      FUNCTION ARGS (a row's function) with N capture devices
#                      registered in the prefix (regsvr32 /i:N, both DLLs), and
#                      the one device the other rows expect registered again
#                      after it, whatever it did; its result
#   interrupt NAME     SIGINT to the program itself, once
#   await NAME DELIM REGEX WHAT [WS_AWAIT_OPTIONS...]
#                      waits for NAME to print to stderr a record matching REGEX
#   await_out ...      the same on its stdout
#   end_processes      ends what is still running (a failed row, a cut-short run)

declare -A pids=() ffmpeg=()
declare -A other=([win32]=win64 [win64]=win32)
scratch=""
capture_check=""
row_names=()
row_calls=()
row_order=()
lane_pids=()
lane=""
rows_only=""
rows_first=""
rows_lanes=$(ws_capture_lanes)
row_dir=""
step=""
why=""
figures=""
rc=0

rows_setup() {
  local name=$1 file bits path fetched
  shift
  for file in "$@" "$root/build/win32/bin/wavsource.dll" "$root/build/win64/bin/wavsource.dll"; do
    [ -f "$file" ] || { echo "$name: $file is missing: build the win32 and win64 presets first" >&2; exit 1; }
  done
  fetched=$(./scripts/fetch-ffmpeg.sh) || { echo "$name: scripts/fetch-ffmpeg.sh failed" >&2; exit 1; }
  while read -r bits path; do ffmpeg[$bits]=$path; done <<<"$fetched"
  scratch=$(mktemp -d)
  trap 'end_lanes; end_processes; rm -rf "$scratch"' EXIT
  capture_check=$scratch/capture_check
  ws_build_capture_check "$capture_check" || { echo "$name: capture_check did not build" >&2; exit 1; }
}

# lane_prefix: the lane's private prefix, with both DLLs registered.
lane_prefix() {
  local bits file
  ws_prefix_new || return 1
  for bits in win32 win64; do
    file=$root/build/$bits/bin/wavsource.dll
    if ! ws_wine_on timeout "$run_bound" "$(ws_loader "$bits")" regsvr32 /s "$file"; then
      echo "regsvr32 $file failed" >&2
      return 1
    fi
  done
}

# run_lane K: lane K (in the background), its prefix up, then the rows no lane
# has taken, one after another; a row is taken by making its folder in taken/.
run_lane() {
  local i
  lane=$1
  trap 'end_processes; ws_prefix_down' EXIT
  if ! lane_prefix >"$scratch/lane-$lane.log" 2>&1; then
    echo "lane $lane: no prefix, so it ran no row: $(tail -n 3 "$scratch/lane-$lane.log" | paste -sd ' ')"
    exit 1
  fi
  for i in "${row_order[@]}"; do
    mkdir "$scratch/taken/$i" 2>/dev/null || continue
    run_row "$i" >"$scratch/results/$i.log" 2>&1
    # Whole, in one write, beside the other lanes' rows.
    cat "$scratch/results/$i.log"
  done
}

# The lanes still running, each stopped (its EXIT trap ends its programs and
# removes its prefix) and waited for.
end_lanes() {
  local pid
  for pid in "${lane_pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${lane_pids[@]}"; do wait "$pid" 2>/dev/null; done
  lane_pids=()
}

# Each program by its timeout's pid, which passes the signal on.
end_processes() {
  local name pidfile
  for name in "${!pids[@]}"; do
    pidfile=${name%/*}/pid.${name##*/}
    if kill -0 "${pids[$name]}" 2>/dev/null && [ -s "$pidfile" ]; then
      kill -TERM "$(cat "$pidfile")" 2>/dev/null
    fi
    wait "${pids[$name]}" 2>/dev/null
    unset "pids[$name]"
  done
}

launch() {
  local name=$1 loader bound=$3
  loader=$(ws_loader "$2") || return 1
  shift 3
  # The logs exist when this returns, before the background run gets to open
  # them: a wait on them may start at once (tail gives up on a missing file).
  : >"$name.out"
  : >"$name.err"
  (
    ws_wine_on bash -c 'echo $$ >"$1"; shift; exec timeout "$@"' _ "pid.$name" "$bound" "$loader" "$@" \
      </dev/null >>"$name.out" 2>>"$name.err"
    echo "$?" >"$name.rc"
  ) &
  pids[$row_dir/$name]=$!
}

# A signal to timeout reaches its program twice (timeout passes it on, then
# sends it to its process group), and FFmpeg takes a second SIGINT as an
# immediate exit that cuts its recording short: the program gets it alone.
interrupt() {
  local timeout_pid child=""
  timeout_pid=$(cat "pid.$1")
  read -r child _ <"/proc/$timeout_pid/task/$timeout_pid/children" 2>/dev/null
  kill -INT "${child:-$timeout_pid}"
}

finish() {
  wait "${pids[$row_dir/$1]}"
  unset "pids[$row_dir/$1]"
  rc=$(cat "$1.rc")
  if [ "$rc" -eq 124 ]; then
    why="hung: $1 did not end within its bound, at step: $step"
    return 1
  fi
}

# register_devices N: both DLLs registered with regsvr32 /i:N in the prefix.
register_devices() {
  local bits file
  step="registering $1 capture devices (regsvr32 /i:$1)"
  for bits in win32 win64; do
    file=$root/build/$bits/bin/wavsource.dll
    if ! ws_wine_on timeout "$run_bound" "$(ws_loader "$bits")" regsvr32 /s "/i:$1" "$file" \
      >>regsvr32.out 2>&1; then
      why="regsvr32 /i:$1 $file failed, at step: $step"
      return 1
    fi
  done
}

with_devices() {
  local n=$1 result failed_why
  shift
  register_devices "$n" || return 1
  "$@"
  result=$?
  failed_why=$why
  # Its programs end first: they hold the devices that go.
  end_processes
  register_devices 1 || result=1
  [ -z "$failed_why" ] || why=$failed_why
  return "$result"
}

# await_in LOG NAME DELIM REGEX WHAT [WS_AWAIT_OPTIONS...]
await_in() {
  local log=$1 pid=${pids[$row_dir/$2]}
  ws_await --pid "$pid" "${@:6}" "$log" "$3" "$4" "$await_bound" && return 0
  if kill -0 "$pid" 2>/dev/null; then
    why="hung: no $5 within $await_bound s, at step: $step"
  else
    why="$2 ended before $5 (exit $(cat "$2.rc" 2>/dev/null)), at step: $step"
  fi
  return 1
}
await() { await_in "$1.err" "$@"; }
await_out() { await_in "$1.out" "$@"; }

row() {
  [ -z "$rows_only" ] || [[ $1 =~ $rows_only ]] || return 0
  row_names+=("$1")
  row_calls+=("$(printf '%q ' "${@:2}")")
}

# run_row I: row I in its folder; its line of the table goes to results/I, and
# results/I.failed is made when it failed.
run_row() {
  local i=$1 began=$SECONDS result log
  row_dir=$scratch/row-$((i + 1))
  mkdir -p "$row_dir"
  cd "$row_dir" || exit 1
  why="" figures="" step=""
  echo "--- $((i + 1)): ${row_names[$i]} (lane $lane)"
  if eval "${row_calls[$i]}"; then
    result=ok
  else
    result=FAIL
    figures=$why
    : >"$scratch/results/$i.failed"
    echo "    FAIL: $why"
    # What the row's programs said, for the one who reads the failure.
    for log in *.out *.err *.check; do
      [ -s "$log" ] || continue
      echo "    $log:"
      tr '\r' '\n' <"$log" | grep -v '^ *$' | tail -n 8 | sed 's/^/      /'
    done
  fi
  end_processes
  cd "$root" || exit 1
  printf '%-58s %-5s %3d  %s\n' "${row_names[$i]}" "$result" $((SECONDS - began)) "$figures" \
    >"$scratch/results/$i"
}

run_rows() {
  local title=$1 started=$2 n=${#row_names[@]} lanes=$rows_lanes i k failures=0 lanes_failed=0
  [ "$lanes" -le "$n" ] || lanes=$n
  row_order=()
  for i in "${!row_names[@]}"; do
    [ -n "$rows_first" ] && [[ ${row_names[$i]} =~ $rows_first ]] && row_order+=("$i")
  done
  for i in "${!row_names[@]}"; do
    [ -n "$rows_first" ] && [[ ${row_names[$i]} =~ $rows_first ]] || row_order+=("$i")
  done
  mkdir -p "$scratch/taken" "$scratch/results"
  echo "=== $title: $n rows in $lanes lanes ==="
  for k in $(seq 1 "$lanes"); do
    run_lane "$k" &
    lane_pids+=($!)
  done
  for k in "${lane_pids[@]}"; do wait "$k" || lanes_failed=$((lanes_failed + 1)); done
  lane_pids=()
  echo "=== $title ==="
  printf '%-58s %-5s %3s  %s\n' row result s figures
  for i in "${!row_names[@]}"; do
    if [ -f "$scratch/results/$i" ]; then
      cat "$scratch/results/$i"
      [ ! -e "$scratch/results/$i.failed" ] || failures=$((failures + 1))
    else
      printf '%-58s %-5s %3s  %s\n' "${row_names[$i]}" FAIL - "not run: no lane ran it"
      failures=$((failures + 1))
    fi
  done
  if [ "$failures" -eq 0 ] && [ "$lanes_failed" -eq 0 ]; then
    echo "all $n rows passed in $((SECONDS - started)) s"
  elif [ "$failures" -eq 0 ]; then
    echo "all $n rows passed, but $lanes_failed of $lanes lanes had no prefix ($((SECONDS - started)) s)"
  else
    echo "$failures of $n rows failed ($((SECONDS - started)) s)"
  fi
  [ "$failures" -eq 0 ] && [ "$lanes_failed" -eq 0 ]
}
