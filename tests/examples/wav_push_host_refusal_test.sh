#!/usr/bin/env bash
# Runs the host program on inputs it must refuse before it creates the filter, and
# checks that each run exits non-zero with its reason on stderr and nothing worse.
# It also answers --help and --version (with the project's version) without a filter.
#   wav_push_host_refusal_test.sh RUNNER HOST_EXE WORK_DIR VERSION
set -u
runner=$1 host=$2 work=$3 version=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

# A text file, and a 16-bit stereo file cut short in its data.
printf 'plain text, not audio\n' > not_riff.wav
{
  printf 'RIFF\x2c\x00\x00\x00WAVE'
  printf 'fmt \x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00'
  printf 'data\x08\x00\x00\x00\x01\x02\x03\x04'
} > truncated.wav

failures=0
# expect NAME STATUS TEXT ARGS...: the run exits with STATUS and its stderr holds TEXT.
expect() {
  local name=$1 status=$2 text=$3
  shift 3
  "$runner" "$host" "$@" > "$name.out" 2> "$name.err"
  local got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$name.err"; then
    echo "FAIL $name: exit $got (want $status), stderr:"
    cat "$name.err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect not_riff 1 'not_riff.wav: not a RIFF file' --input not_riff.wav --null
expect truncated 1 'truncated.wav: the file is truncated' --input truncated.wav --output out.wav
expect missing 1 'cannot open missing.wav' --input missing.wav --null
expect bad_option 2 "unknown option '--loud'" --tone --null --loud
expect bad_block 2 "--block-ms: '2000'" --tone --null --block-ms 2000

# Nothing was written for the refused file-to-file run.
if [ -e out.wav ]; then echo "FAIL truncated: out.wav was created"; failures=$((failures + 1)); fi

# --help succeeds and names the options.
"$runner" "$host" --help > help.out 2> help.err
if [ $? -ne 0 ] || ! grep -qF -- '--block-ms' help.out; then
  echo "FAIL help"; cat help.out help.err; failures=$((failures + 1))
else
  echo "ok   help"
fi

# --version prints the program's name and the project's version, and nothing else.
"$runner" "$host" --version > version.out 2> version.err
if [ $? -ne 0 ] || [ "$(tr -d '\r' < version.out)" != "$(basename "$host") $version" ]; then
  echo "FAIL version (want '$(basename "$host") $version')"; cat version.out version.err
  failures=$((failures + 1))
else
  echo "ok   version"
fi

[ "$failures" -eq 0 ]
