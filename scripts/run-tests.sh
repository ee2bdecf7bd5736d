#!/usr/bin/env bash
# The whole test suite on a fresh machine: installs what is missing, checks
# the binding's 32-bit record layout, then builds and runs every test twice,
# once plainly and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# and finally the 32-bit (i386) build's tests under qemu-i386, without the
# slowest ones (scripts/run-tests-i386-full.sh runs them all).
#
# Each stage configures a build directory of its own with every option it
# depends on named, so that an earlier configuration of that directory (or
# the main job's build/, which has no tests) never changes what it runs; a
# stage that finds no test fails (scripts/ctest-stage.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ctest-stage.sh

bash scripts/install-deps.sh test

echo "== binding layout, 32-bit and 64-bit"
for mode in -m32 -m64; do
  g++ "$mode" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ common/binding/kyvra.h
  gcc "$mode" -std=c11 -Wall -Wextra -Werror -fsyntax-only -x c common/binding/kyvra.h
done

jobs="$(nproc)"

echo "== plain build"
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=ON \
  -DRIG_TOOLS_SANITIZE=OFF -DRIG_TOOLS_WERROR=ON -DRIG_TOOLS_MAN_PAGES=ON
cmake --build build-tests -j"$jobs"
run_ctest build-tests -j"$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=OFF \
  -DRIG_TOOLS_SANITIZE=ON -DRIG_TOOLS_WERROR=ON -DRIG_TOOLS_MAN_PAGES=ON
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0}" \
  run_ctest build-asan -j"$jobs"

echo "== i386 build under qemu-i386"
bash scripts/i386-tests.sh
