#!/usr/bin/env bash
# Builds the 32-bit (i386) build in build-i386/ and runs its tests: on the
# kernel, with the sysroot's loader and libraries, wherever the kernel runs
# 32-bit programs (scripts/i386-run-mode.sh tells), else under qemu-i386.
#
# Natively the test executables and every program they start name the
# sysroot's loader as their interpreter (RIG_I386_IN_PLACE) and find the
# sysroot's libraries through LD_LIBRARY_PATH; nothing stands between them
# and the kernel. Under the emulator every program a test starts goes
# through it (RIG_TEST_LAUNCHER), time-outs are stretched, and the tests
# that need a real kernel's thread handling skip, each saying why
# (RIG_TEST_EMULATED).
#
# Every test runs, as in the other stages.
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
mode=$(bash scripts/i386-run-mode.sh "$sysroot")
if [[ $mode == native ]]; then
  echo "i386 stage: the programs run natively on the kernel, with the sysroot's loader"
else
  why="this kernel runs no 32-bit program"
  [[ -n ${RIG_I386_RUN:-} ]] && why="RIG_I386_RUN=qemu asks for it"
  echo "i386 stage: the programs run under qemu-i386 ($why), and the tests that need a real kernel's threads skip"
fi
stage_note i386 "$mode"
# The emulator only where the kernel cannot run the programs itself.
[[ $mode == qemu ]] && bash scripts/apt-install-missing.sh qemu-user
# Natively the executables name the sysroot's loader; under the emulator,
# which finds the loader in the sysroot itself, they name the usual one.
in_place=OFF
[[ $mode == native ]] && in_place=ON

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
  -DRIG_I386_SYSROOT="$sysroot" -DRIG_I386_RUN="$mode" -DRIG_I386_IN_PLACE="$in_place" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=OFF -DRIG_TOOLS_SANITIZE=OFF -DRIG_TOOLS_MAN_PAGES=ON -DRIG_TOOLS_LINKER=AUTO \
  -DRIG_TOOLS_WERROR="${RIG_TOOLS_WERROR:-ON}"
cmake --build "$build" -j"$jobs"
stage_time i386 build $((SECONDS - started))

# The sysroot's libraries for every i386 program the tests start; a test
# that puts another library in front (LD_LIBRARY_PATH of its own) keeps
# these behind it (RIG_TARGET_LIBRARY_PATH, tests/support/program_runner.h).
export RIG_TARGET_LIBRARY_PATH=$sysroot/lib/i386-linux-gnu:$sysroot/usr/lib/i386-linux-gnu:$sysroot/usr/lib
if [[ $mode == native ]]; then
  export LD_LIBRARY_PATH=$RIG_TARGET_LIBRARY_PATH
else
  export RIG_TEST_LAUNCHER="$root/cmake/i386-run.sh qemu $sysroot"
  export RIG_TEST_EMULATED=1
  # Emulated programs run up to tens of times slower than native ones.
  export RIG_TEST_TIME_FACTOR=20
fi

run_stage_ctest i386 "$build" -j"$jobs" "$@"
