#!/usr/bin/env bash
# The host program feeding numbered devices (--device [N]) with the module
# registered: device 1 as registered by plain regsvr32, devices up to 3 once
# registered with regsvr32 /n /i:3, each device's feed its own (one busy device
# leaves the others free), and a clear refusal of a device that is not registered.
# Leaves the plain registration of one device, as the run's other tests expect.
#   wav_push_host_device_test.sh WINE_RUN HOST_EXE DLL WORK_DIR
set -u
run=$1 host=$2 dll=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
. "$(dirname "$0")/../../scripts/capture-tools.sh"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# feed NAME STATUS TEXT ARGS...: a host run that exits with STATUS and whose stdout
# and stderr hold TEXT.
feed() {
  local name=$1 status=$2 text=$3 got
  shift 3
  timeout 120 "$run" "$host" --tone --seconds 0.3 --quiet "$@" >"$name.out" 2>&1
  got=$?
  if [ "$got" -ne "$status" ] || ! tr -d '\r' <"$name.out" | grep -qF -- "$text"; then
    fail "$name: exit $got (want $status), it said:"
    cat "$name.out"
  else
    echo "ok   $name"
  fi
}
dll_windows=$("$run" winepath -w "$dll" 2>/dev/null | tr -d '\r')
[ -n "$dll_windows" ] || { echo "FAIL: winepath gave no name for $dll"; exit 1; }
register() { timeout 120 "$run" regsvr32 /s /n "/i:$1" "$dll_windows" || fail "regsvr32 /n /i:$1"; }

feed device-1 0 'sink:        Wav Source Device (its feed), in real time' --device
feed device-1-by-number 0 'result:      completed' --device 1
feed device-2-unregistered 1 'error: Wav Source Device 2 is not registered' --device 2
grep -qF 'regsvr32 /i:2 wavsource.dll' device-2-unregistered.out || fail "no way to register it"

register 3
feed device-3 0 'sink:        Wav Source Device 3 (its feed), in real time' --device 3
feed device-4-unregistered 1 'error: Wav Source Device 4 is not registered' --device 4
feed device-17 1 'error: Wav Source Device 17 is not registered' --device 17

# Device 2 fed for a while (its progress on stderr): its feed is taken, the others' not.
# Its logs exist before the wait begins: tail gives up on a missing file.
: >long.out
: >long.err
timeout 120 "$run" "$host" --tone --seconds 4 --device 2 >long.out 2>long.err &
long=$!
if ws_await long.err $'\r' '^fed ' 60; then
  feed device-2-busy 1 'error: another program is feeding the Wav Source Device 2' --device 2
  feed device-3-beside 0 'result:      completed' --device 3
  feed device-1-beside 0 'result:      completed' --device
else
  fail "the feed of device 2 showed no progress: $(tr '\r' '\n' <long.err | tail -n 3)"
fi
wait "$long" || fail "the feed of device 2 exited with $?"
tr -d '\r' <long.out | grep -qF 'result:      completed' || fail "the feed of device 2 did not complete"

register 1
[ "$failures" -eq 0 ] && echo "all device feeds as expected"
[ "$failures" -eq 0 ]
