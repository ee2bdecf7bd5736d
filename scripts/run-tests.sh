#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, checks
# the binding's 32-bit record layout, then builds and runs every test three
# times: plainly, under AddressSanitizer and UndefinedBehaviorSanitizer, and
# in the 32-bit (i386) build, on the kernel wherever it runs 32-bit programs
# (else under qemu-i386; the summary says which). Every stage runs every test.
#
# Each stage configures a build directory of its own with every option it
# depends on named, so that an earlier configuration of that directory (or
# the main job's build/, which has no tests) never changes what it runs; a
# stage that finds no test fails (scripts/ctest-stage.sh).
#
# The stages overlap so that both processors stay busy: the i386 sysroot
# downloads while the plain build compiles, and the i386 stage (its build,
# then its tests) runs in the background while
# the plain tests and the sanitizer stage run in the foreground. Its output
# goes to build-i386/stage.log and is shown when it ends.
#
# At the end one line per stage gives its build time, its test time and how
# many tests it ran; the command fails when a stage ran fewer tests than
# another or than its build registers.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/ctest-stage.sh

export RIG_STAGE_START=$SECONDS
export RIG_STAGE_REPORT=$root/build-stages
rm -rf "$RIG_STAGE_REPORT"
mkdir -p "$RIG_STAGE_REPORT"

# Background work (started with setsid, so that its process group holds its
# children too) is ended with the command, and the summary printed, however
# it ends.
background=()
finish() {
  local status=$? pid
  for pid in "${background[@]}"; do
    kill -- "-$pid" 2>/dev/null || true
  done
  print_stage_summary || status=1
  exit "$status"
}
trap finish EXIT

bash scripts/install-deps.sh test

echo "== binding layout, 32-bit and 64-bit"
for mode in -m32 -m64; do
  g++ "$mode" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ common/binding/kyvra.h
  gcc "$mode" -std=c11 -Wall -Wextra -Werror -fsyntax-only -x c common/binding/kyvra.h
done

jobs="$(nproc)"
export RIG_I386_BUILD=${RIG_I386_BUILD:-$root/build-i386}
export RIG_I386_SYSROOT=${RIG_I386_SYSROOT:-$RIG_I386_BUILD/sysroot}
mkdir -p "$RIG_I386_BUILD"

# The download waits on the network and unpacks, which leaves the processors
# to the plain build.
echo "== i386 sysroot, in the background ($RIG_I386_BUILD/sysroot.log)"
setsid bash scripts/i386-sysroot.sh "$RIG_I386_SYSROOT" >"$RIG_I386_BUILD/sysroot.log" 2>&1 &
sysroot_pid=$!
background+=("$sysroot_pid")

echo "== plain build"
started=$SECONDS
# Line tables only (-g1): a backtrace still names files and lines, and the
# build takes about a third less processor time than with full debug
# information (scripts/i386-tests.sh does the same).
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DRIG_TOOLS_SANITIZE=OFF -DRIG_TOOLS_WERROR=ON -DRIG_TOOLS_MAN_PAGES=ON -DRIG_TOOLS_LINKER=AUTO
cmake --build build-tests -j"$jobs"
stage_time plain build $((SECONDS - started))

if ! wait "$sysroot_pid"; then
  cat "$RIG_I386_BUILD/sysroot.log" >&2
  echo "run-tests: the i386 sysroot could not be made" >&2
  exit 1
fi
cat "$RIG_I386_BUILD/sysroot.log"

# The stages share the processors: every time-out of a test (a bound on a
# hung program or on what a slower machine delivers later, not what a case
# checks) gets twice as long, unless the caller sets the factor. An emulated
# i386 stage stretches its own further.
export RIG_TEST_TIME_FACTOR=${RIG_TEST_TIME_FACTOR:-2}

echo "== i386 build and its tests, in the background ($RIG_I386_BUILD/stage.log)"
setsid bash scripts/i386-tests.sh >"$RIG_I386_BUILD/stage.log" 2>&1 &
i386_pid=$!
background+=("$i386_pid")

echo "== plain tests"
run_stage_ctest plain build-tests -j"$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
started=$SECONDS
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=OFF \
  -DRIG_TOOLS_SANITIZE=ON -DRIG_TOOLS_WERROR=ON -DRIG_TOOLS_MAN_PAGES=ON -DRIG_TOOLS_LINKER=AUTO
cmake --build build-asan -j"$jobs"
stage_time sanitizers build $((SECONDS - started))
ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0}" \
  run_stage_ctest sanitizers build-asan -j"$jobs"

echo "== i386 stage: waiting for it to end"
i386_status=0
wait "$i386_pid" || i386_status=$?
background=()
cat "$RIG_I386_BUILD/stage.log"
if ((i386_status)); then
  echo "run-tests: the i386 stage failed (status $i386_status)" >&2
  exit 1
fi
