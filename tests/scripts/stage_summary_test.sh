#!/usr/bin/env bash
# The test command's summary (print_stage_summary, scripts/ctest-stage.sh):
# one line per stage with its times and counts, and a failure when a stage
# ran fewer tests than another or than its build registers. Also that
# run_stage_ctest counts a test that skips itself as run.
#
# Usage: stage_summary_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
source "$root/scripts/ctest-stage.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

record() { # STAGE BUILD TESTS RAN REGISTERED
  stage_time "$1" build "$2"
  stage_time "$1" tests "$3"
  echo "$4" >"$RIG_STAGE_REPORT/$1.count"
  echo "$5" >"$RIG_STAGE_REPORT/$1.registered"
}

# Each case: the three stages' runs, and whether the summary passes.
check() { # NAME EXPECTED(pass|fail) PLAIN SANITIZERS I386 (each RAN/REGISTERED)
  local name=$1 expected=$2 out status=0
  shift 2
  export RIG_STAGE_REPORT=$work/$name
  mkdir -p "$RIG_STAGE_REPORT"
  local stage
  for stage in plain sanitizers i386; do
    record "$stage" 100 50 "${1%/*}" "${1#*/}"
    shift
  done
  out=$(print_stage_summary 2>&1) || status=$?
  if [[ $expected == pass && $status != 0 ]]; then fail "$name: the summary failed:"$'\n'"$out"; fi
  if [[ $expected == fail && $status == 0 ]]; then fail "$name: the summary passed:"$'\n'"$out"; fi
  for stage in plain sanitizers i386; do
    grep -Eq "^$stage +100 s +50 s " <<<"$out" || fail "$name: no line of times for $stage:"$'\n'"$out"
  done
  grep -q '^tests run: plain ' <<<"$out" || fail "$name: no counts side by side:"$'\n'"$out"
}

check equal pass 431/431 431/431 431/431
check i386_fewer fail 431/431 431/431 420/431
check sanitizers_fewer fail 431/431 400/431 431/431
check filtered_everywhere fail 10/431 10/431 10/431
check plain_more fail 432/432 431/431 431/431

# The summary says how each stage ran its programs: on the kernel, or
# under the emulator where the i386 stage had to.
for mode in native qemu; do
  export RIG_STAGE_REPORT=$work/mode-$mode
  mkdir -p "$RIG_STAGE_REPORT"
  for stage in plain sanitizers i386; do record "$stage" 100 50 431 431; done
  stage_note i386 "$mode"
  out=$(print_stage_summary 2>&1) || fail "mode $mode: the summary failed:"$'\n'"$out"
  want=natively
  [[ $mode == qemu ]] && want="under qemu-i386"
  grep -Eq "^i386 .* $want\$" <<<"$out" || fail "mode $mode: the i386 line does not say '$want':"$'\n'"$out"
  grep -Eq "^plain .* natively\$" <<<"$out" || fail "mode $mode: the plain line does not say natively:"$'\n'"$out"
done

# A test that skips itself at run time has run, and counts.
mkdir -p "$work/project/src"
cat >"$work/project/src/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stage NONE)
enable_testing()
add_test(NAME passes COMMAND ${CMAKE_COMMAND} -E true)
add_test(NAME skips COMMAND ${CMAKE_COMMAND} -E echo "[  SKIPPED ] here")
set_tests_properties(skips PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
CMAKE
cmake -S "$work/project/src" -B "$work/project/build" >/dev/null
export RIG_STAGE_REPORT=$work/run
run_stage_ctest plain "$work/project/build" >/dev/null || fail "run_stage_ctest failed on a passing and a skipped test"
[[ $(<"$RIG_STAGE_REPORT/plain.count") == 2 ]] ||
  fail "run_stage_ctest counted $(<"$RIG_STAGE_REPORT/plain.count") tests run, not 2"
[[ $(<"$RIG_STAGE_REPORT/plain.registered") == 2 ]] ||
  fail "run_stage_ctest counted $(<"$RIG_STAGE_REPORT/plain.registered") tests registered, not 2"
[[ -e $RIG_STAGE_REPORT/plain.tests ]] || fail "run_stage_ctest recorded no test time"

((failed == 0)) && echo "the summary fails on every stage that ran fewer tests; a skipped test counts as run"
exit "$failed"
