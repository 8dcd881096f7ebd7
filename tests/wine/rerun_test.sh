#!/usr/bin/env bash
# The Wine runner makes a run once more, and says so on stderr, when Wine did not
# start the program (a file cut short, a missing file, a run with no words at
# all) or died of a signal; it leaves a program's own failure alone, passes what
# a program prints through unchanged and gives its exit code. `wine` is found on
# PATH through a shim that counts the attempts and runs the real Wine, and after
# the first attempt does what a row asks: copies the real program over the file
# cut short, so that the second attempt starts it (a start failure that a rerun
# gets past, as under load), or dies of SIGKILL as Wine has been seen to as a
# process exits.
#   rerun_test.sh WINE_RUN EXIT_WITH_EXE HOST_EXE WORK_DIR
set -u
run=$1 exit_with=$2 host=$3 work=$4
rm -rf "$work" && mkdir -p "$work/shim" && cd "$work" || exit 1
real_wine=$(command -v wine) || { echo "FAIL: no wine on PATH"; exit 1; }

# A program cut short, which Wine refuses as no executable.
head -c 1024 "$exit_with" >truncated.exe
cat >shim/wine <<'EOF'
#!/usr/bin/env bash
echo attempt >>"$SHIM_ATTEMPTS"
"$SHIM_WINE" "$@"
rc=$?
if [ "$(wc -l <"$SHIM_ATTEMPTS")" -eq 1 ]; then
  case "$SHIM_AFTER_FIRST" in
    swap) cp "$SHIM_PROGRAM" "$1" ;;
    kill) kill -KILL $$ ;;
  esac
fi
exit "$rc"
EOF
chmod +x shim/wine

not_started="Wine did not start the program (exit"
failures=0
# row NAME AFTER_FIRST EXIT ATTEMPTS NOTICE STDOUT STDERR PROGRAM ARGS...: runs
# PROGRAM ARGS through the runner and checks that
#   EXIT      is the runner's exit code,
#   ATTEMPTS  the number of times it started Wine,
#   NOTICE    the start of its one rerun notice on stderr ("-": there is none),
#   STDOUT, STDERR  what each stream holds, carriage returns dropped ("-": not
#             checked; STDERR is checked only where there is no notice).
# AFTER_FIRST is what the shim does after the first attempt: -, swap or kill.
row() {
  local name=$1 after=$2 want_rc=$3 want_attempts=$4 notice=$5 want_out=$6 want_err=$7
  shift 7
  : >"$name.attempts"
  PATH="$work/shim:$PATH" SHIM_WINE=$real_wine SHIM_ATTEMPTS=$work/$name.attempts \
    SHIM_AFTER_FIRST=$after SHIM_PROGRAM=$exit_with "$run" "$@" >"$name.out" 2>"$name.err"
  local rc=$? problems=() attempts notices
  attempts=$(wc -l <"$name.attempts")
  notices=$(grep -c '^ws_wine: ' "$name.err")
  [ "$rc" -eq "$want_rc" ] || problems+=("exit $rc, want $want_rc")
  [ "$attempts" -eq "$want_attempts" ] || problems+=("$attempts attempts, want $want_attempts")
  if [ "$notice" = - ]; then
    [ "$notices" -eq 0 ] || problems+=("a rerun notice")
    if [ "$want_err" != - ] && [ "$(tr -d '\r' <"$name.err")" != "$want_err" ]; then
      problems+=("stderr is not '$want_err'")
    fi
  elif [ "$notices" -ne 1 ] || ! grep -qF "ws_wine: $notice" "$name.err"; then
    problems+=("$notices rerun notices, want one saying '$notice'")
  fi
  if [ "$want_out" != - ] && [ "$(tr -d '\r' <"$name.out")" != "$want_out" ]; then
    problems+=("stdout is not '$want_out'")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
    return
  fi
  local joined
  printf -v joined '%s; ' "${problems[@]}"
  echo "FAIL $name: ${joined}stdout:"
  cat "$name.out"
  echo "stderr:"
  cat "$name.err"
  failures=$((failures + 1))
}

# Wine's start failures, made once more; the file stays as it is, so the second
# attempt fails the same way and its exit code is the result.
row truncated - 1 2 "$not_started 1; it printed only Wine's start-failure words)" - - \
  "$work/truncated.exe"
row missing - 53 2 "$not_started 53; it printed only Wine's start-failure words)" "" - \
  "$work/missing.exe"
# A failed run with nothing printed is taken for Wine's (every program here says
# why it fails), and made once more.
row silent - 1 2 "$not_started 1; it printed nothing)" "" - "$exit_with" 1
# The first attempt is not started, the second runs the program: its exit code,
# and only its output on stdout (Wine's words went to stderr with the notice).
cp truncated.exe swapped.exe
row swapped swap 0 2 "$not_started 1; it printed only Wine's start-failure words)" \
  "started by the second attempt" - "$work/swapped.exe" 0 "started by the second attempt"
# Wine killed after the program returned: made once more (both runs printed).
row killed kill 0 2 "Wine itself died of a signal (exit 137)" \
  "$(printf 'printed by each attempt\nprinted by each attempt')" - \
  "$exit_with" 0 "printed by each attempt"

# The program's own results, each made once and passed through unchanged.
row success - 0 1 - "on stdout" "on stderr" "$exit_with" 0 "on stdout" "on stderr"
row own_failure - 1 1 - "its own words" "" "$exit_with" 1 "its own words"
# Wine's exit code for a missing file, but the program's own words.
row own_code_53 - 53 1 - "" "exiting with 53" "$exit_with" 53 "" "exiting with 53"
row bad_option - 2 1 - "" \
  "$(printf "error: unknown option '--loud'\nRun %s --help for the options." "$(basename "$host")")" \
  "$host" --tone --null --loud
# reg's answer for a missing key is its own words: not made again.
row reg_missing_key - 1 1 - "reg: Unable to find the specified registry key" "" \
  reg query 'HKCU\Software\WavSourceRerunTestNoSuchKey'

[ "$failures" -eq 0 ] && echo "all rows passed"
[ "$failures" -eq 0 ]
