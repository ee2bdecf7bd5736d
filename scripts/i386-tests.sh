#!/usr/bin/env bash
# Builds the 32-bit (i386) build in build-i386/ and runs its tests under
# qemu-i386, with the programs the tests start under the emulator too.
#
# Every test runs, as in the other stages; none is left out for being slow
# under the emulator.
#
# Usage: scripts/i386-tests.sh [ctest arguments...]
#   Extra arguments go to ctest (a filter there runs fewer tests, which the
#   test command's summary would show).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/ctest-stage.sh

jobs=$(nproc)
build=${RIG_I386_BUILD:-$root/build-i386}
sysroot=${RIG_I386_SYSROOT:-$build/sysroot}

bash scripts/i386-sysroot.sh "$sysroot"
started=$SECONDS
sysroot=$(cd "$sysroot" && pwd)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
  -DRIG_I386_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=OFF -DRIG_TOOLS_SANITIZE=OFF -DRIG_TOOLS_MAN_PAGES=ON -DRIG_TOOLS_LINKER=AUTO \
  -DRIG_TOOLS_WERROR="${RIG_TOOLS_WERROR:-ON}"
cmake --build "$build" -j"$jobs"
stage_time i386 build $((SECONDS - started))

# Every program a test starts runs under the emulator with the sysroot's
# loader and libraries, as the test executables themselves do, and on the
# one processor its test runs on: qemu-i386 7.2 mishandles OpenCV's thread
# pool (signals, exit), which has no thread of its own on one processor
# (cmake/qemu-i386-one-cpu.sh).
export RIG_TEST_LAUNCHER="$root/cmake/qemu-i386-one-cpu.sh $sysroot"
# Emulated programs run up to tens of times slower than native ones.
export RIG_TEST_TIME_FACTOR=${RIG_TEST_TIME_FACTOR:-20}

run_stage_ctest i386 "$build" -j"$jobs" --timeout $((600 * 4)) "$@"
