#!/usr/bin/env bash
# Runs an example producer of examples/producers/ as a newcomer would, with no
# capture program recording: it must write its tone into device 1, exit 0 and say
# that no capture program was recording.
#   tone_producer_test.sh PROGRAM ARGS...
#   tone_producer_test.sh --csharp OUT_DIR SOURCES.cs...
# --csharp first compiles SOURCES with Mono's mcs (C# 6, warnings as errors) into
# OUT_DIR/ToneProducer.exe, then runs that with mono. PRODUCER_PRELOAD (a
# sanitizer's runtime, when the native library is sanitized) is preloaded into the
# producer alone.
set -euo pipefail
if [ "$1" = --csharp ]; then
  out=$2
  shift 2
  for tool in mcs mono; do
    command -v "$tool" >/dev/null || { echo "FAIL: no $tool: run scripts/install-deps.sh"; exit 1; }
  done
  mkdir -p "$out"
  mcs -langversion:6 -warn:4 -warnaserror+ -nologo -out:"$out/ToneProducer.exe" "$@"
  set -- mono --debug "$out/ToneProducer.exe"
fi
rc=0
output=$(LD_PRELOAD=${PRODUCER_PRELOAD:-} "$@") || rc=$?
output=${output//$'\r'/}  # a Windows program's line ends
printf '%s\n' "$output"
expected="2 s of 440 Hz into Wav Source Device: no capture program was recording"
if [ "$rc" -ne 0 ]; then
  echo "FAIL: the producer exited $rc"
  exit 1
fi
if ! grep -qxF "$expected" <<<"$output"; then
  echo "FAIL: the producer did not say \"$expected\""
  exit 1
fi
echo "ok: the producer exited 0 and said that no capture program was recording"
