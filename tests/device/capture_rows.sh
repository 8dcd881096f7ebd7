# Sourced by the capture tests' scripts (ffmpeg_capture_test.sh,
# device_faults_test.sh): the table of rows they run, each in a folder of its own,
# and the Windows programs of a row, each in the background under timeout through
# the Wine runner, waited for with a bound.
#
# The sourcing script sets root (the repository), run_bound and await_bound
# (seconds), then calls rows_setup. A row is `row NAME FUNCTION ARGS...`:
# FUNCTION runs in the row's folder, sets `figures`, or sets `why` and fails;
# `step` names what it is at, for a hang's message. When rows_only is set (an
# extended regular expression), only the rows whose names match it run.
#   rows_setup NAME FILE...
#                      checks that FILE... and both DLLs are built, fetches the
#                      FFmpeg builds (ffmpeg[win32|win64]), makes scratch (removed
#                      at the end, with whatever is still running), builds
#                      capture_check there ($capture_check), and makes a private
#                      prefix with both DLLs registered; exits the script when
#                      any of that fails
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
#   print_rows TITLE   the table, and a last line; false when a row failed

declare -A pids=() ffmpeg=()
declare -A other=([win32]=win64 [win64]=win32)
scratch=""
capture_check=""
summary=()
failures=0
row_count=0
rows_only=""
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
  trap 'end_processes; ws_prefix_down; rm -rf "$scratch"' EXIT
  capture_check=$scratch/capture_check
  ws_build_capture_check "$capture_check" || { echo "$name: capture_check did not build" >&2; exit 1; }
  ws_prefix_new || exit 1
  for bits in win32 win64; do
    file=$root/build/$bits/bin/wavsource.dll
    if ! ws_wine_on timeout "$run_bound" "$(ws_loader "$bits")" regsvr32 /s "$file"; then
      echo "$name: regsvr32 $file failed" >&2
      exit 1
    fi
  done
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
  (
    ws_wine_on bash -c 'echo $$ >"$1"; shift; exec timeout "$@"' _ "pid.$name" "$bound" "$loader" "$@" \
      </dev/null >"$name.out" 2>"$name.err"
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
  local name=$1 began=$SECONDS result log
  shift
  [ -z "$rows_only" ] || [[ $name =~ $rows_only ]] || return 0
  row_count=$((row_count + 1))
  row_dir=$scratch/row-$row_count
  mkdir -p "$row_dir"
  cd "$row_dir" || exit 1
  why="" figures="" step=""
  echo "--- $row_count: $name"
  if "$@"; then
    result=ok
  else
    result=FAIL
    failures=$((failures + 1))
    figures=$why
    # What the row's programs said, for the one who reads the failure.
    for log in *.out *.err *.check; do
      [ -s "$log" ] || continue
      echo "    $log:"
      tr '\r' '\n' <"$log" | grep -v '^ *$' | tail -n 8 | sed 's/^/      /'
    done
  fi
  end_processes
  cd "$root" || exit 1
  summary+=("$(printf '%-58s %-5s %3d  %s' "$name" "$result" $((SECONDS - began)) "$figures")")
}

# print_rows TITLE STARTED: the table, and how long since STARTED (seconds).
print_rows() {
  echo "=== $1 ==="
  printf '%-58s %-5s %3s  %s\n' row result s figures
  printf '%s\n' "${summary[@]}"
  if [ "$failures" -eq 0 ]; then
    echo "all $row_count rows passed in $((SECONDS - $2)) s"
  else
    echo "$failures of $row_count rows failed ($((SECONDS - $2)) s)"
  fi
  [ "$failures" -eq 0 ]
}
