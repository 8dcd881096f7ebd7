#!/usr/bin/env bash
# Builds the memcheck preset (Debug, no sanitizers) and runs every native test
# program under valgrind memcheck, WS_MEMCHECK_JOBS (default 4) at a time. A test
# fails on any memcheck error, on a definitely or indirectly lost block, or on its
# own failure. Logs go to build/memcheck/valgrind/<test>.log; a summary line per
# test and a total are printed.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

cmake --preset memcheck >/dev/null
cmake --build --preset memcheck -j "${WS_BUILD_JOBS:-6}"

out=build/memcheck/valgrind
rm -rf "$out"
mkdir -p "$out"
export WS_MEMCHECK_OUT=$out
export WS_MEMCHECK_SUPP=$PWD/scripts/valgrind.supp

# One test program under valgrind; its exit code is the verdict. The task-memory
# stand-in defines the nothrow operator new itself (to fail it on demand):
# nouserintercepts keeps valgrind from replacing that definition, while the
# throwing operator new it calls is still tracked. Valgrind runs one thread at a
# time; with its default lock a thread that keeps taking a mutex in a loop keeps
# the processor too, and a thread waiting for that mutex can starve until its
# test's bound. The fair scheduler hands the processor round in order.
run_one() {
  local name=$1
  local exe=build/memcheck/bin/$name
  if [ ! -x "$exe" ]; then
    echo "$name: no program $exe" >"$WS_MEMCHECK_OUT/$name.log"
    echo 2 >"$WS_MEMCHECK_OUT/$name.rc"
    return 0
  fi
  local rc=0
  valgrind --tool=memcheck --fair-sched=yes --error-exitcode=1 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
    --soname-synonyms=somalloc=nouserintercepts \
    --suppressions="$WS_MEMCHECK_SUPP" --log-file="$WS_MEMCHECK_OUT/$name.log" \
    "$exe" >"$WS_MEMCHECK_OUT/$name.out" 2>&1 || rc=$?
  echo $rc >"$WS_MEMCHECK_OUT/$name.rc"
}
export -f run_one

# Every test of the native suite is a program named after its test.
tests=$(ctest --preset memcheck -N | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$tests" ] || { echo "memcheck: no tests found"; exit 1; }
printf '%s\n' $tests | xargs -P "${WS_MEMCHECK_JOBS:-4}" -I{} bash -c 'run_one "$@"' _ {}

failed=0
total=0
for name in $tests; do
  total=$((total + 1))
  log=$out/$name.log
  rc=$(cat "$out/$name.rc")
  errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
  definite=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
  indirect=$(sed -n 's/.*indirectly lost: \([0-9,]*\) bytes.*/\1/p' "$log" | tail -1)
  line="$name: exit $rc, ${errors:-?} errors, ${definite:-0} bytes definitely lost, ${indirect:-0} indirectly lost"
  if [ "$rc" != 0 ] || [ "${errors:-1}" != 0 ]; then
    echo "FAIL $line (see $log and $out/$name.out)"
    failed=$((failed + 1))
  else
    echo "ok   $line"
  fi
done
echo "memcheck: $((total - failed)) of $total test programs clean"
[ $failed -eq 0 ]
