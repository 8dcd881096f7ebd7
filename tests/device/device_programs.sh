# Sourced by the capture device's scripts (device_faults_test.sh,
# device_soak_test.sh) after capture_rows.sh: its programs in a row, and what
# they did. The sourcing script sets tool[BITS/NAME], the path of each tool
# (device_producer, device_recorder) of each bitness.

# The programs, each given its length in seconds.

# producer NAME BITS SECONDS ARGS...: device_producer.exe pushing for SECONDS.
producer() {
  local name=$1 bits=$2 seconds=$3
  shift 3
  step="starting producer $name ($bits)"
  launch "$name" "$bits" $((${seconds%.*} + run_bound)) "${tool[$bits/device_producer]}" \
    --seconds "$seconds" "$@"
}
# recorder NAME BITS SECONDS ARGS...: device_recorder.exe recording for SECONDS,
# once it runs.
recorder() {
  local name=$1 bits=$2 seconds=$3
  shift 3
  step="starting recorder $name ($bits)"
  launch "$name" "$bits" $((${seconds%.*} + run_bound)) "${tool[$bits/device_recorder]}" \
    --seconds "$seconds" "$@" || return 1
  step="waiting for recorder $name to run"
  await_out "$name" $'\n' '^recorder: running' "the recorder running"
}

# What they did.

# ended NAME CODE REGEX: NAME ended with exit CODE having printed a line matching
# REGEX on stdout.
ended() {
  step="waiting for $1 to end"
  finish "$1" || return 1
  if [ "$rc" -ne "$2" ] || ! tr -d '\r' <"$1.out" | grep -qE "$3"; then
    why="$1 exit $rc: $(tr -d '\r' <"$1.out" | grep -m1 -E '^error|FAIL|crash' ||
      tr -d '\r' <"$1.err" | grep -v '^ *$' | tail -n 1)"
    return 1
  fi
}
pushed() { ended "$1" 0 '^producer: result ok'; }
# pushed_frames NAME: the first and last pattern frame the producer pushed.
pushed_frames() {
  tr -d '\r' <"$1.out" |
    sed -n 's/^producer: summary: .* pattern frames, \([0-9]*\)\.\.\([0-9]*\);.*/\1 \2/p'
}
died() { ended "$1" 99 "^$2: dying"; }
# recorded NAME: the recorder's verdict was ok; its segments go to NAME.segments
# ("FIRST LAST FRAMES" a line).
recorded() {
  ended "$1" 0 '^recorder: verdict ok' || return 1
  tr -d '\r' <"$1.out" | sed -n 's/^recorder: segment \([0-9]*\) \([0-9]*\) \([0-9]*\).*/\1 \2 \3/p' \
    >"$1.segments"
}
