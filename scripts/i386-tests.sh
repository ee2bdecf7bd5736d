#!/usr/bin/env bash
# Builds the 32-bit (i386) build in build-i386/ and runs its tests under
# qemu-i386, with the programs the tests start under the emulator too.
#
# Usage: scripts/i386-tests.sh [--full] [ctest arguments...]
#   Without --full the slowest emulated tests (see slow_tests below) are
#   left out; --full runs every test. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/ctest-stage.sh

full=0
if [[ ${1:-} == --full ]]; then
  full=1
  shift
fi

jobs=$(nproc)
build=${RIG_I386_BUILD:-$root/build-i386}
sysroot=${RIG_I386_SYSROOT:-$build/sysroot}

bash scripts/i386-sysroot.sh "$sysroot"
sysroot=$(cd "$sysroot" && pwd)

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
  -DRIG_I386_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_BENCH=OFF -DRIG_TOOLS_SANITIZE=OFF -DRIG_TOOLS_MAN_PAGES=ON \
  -DRIG_TOOLS_WERROR="${RIG_TOOLS_WERROR:-ON}"
cmake --build "$build" -j"$jobs"

# Every program a test starts runs under the emulator with the sysroot's
# loader and libraries, as the test executables themselves do, and on the
# one processor its test runs on: qemu-i386 7.2 mishandles OpenCV's thread
# pool (signals, exit), which has no thread of its own on one processor
# (cmake/qemu-i386-one-cpu.sh).
export RIG_TEST_LAUNCHER="$root/cmake/qemu-i386-one-cpu.sh $sysroot"
# Emulated programs run up to tens of times slower than native ones.
export RIG_TEST_TIME_FACTOR=${RIG_TEST_TIME_FACTOR:-20}

# The tests that take longest under emulation, left to the full run (about
# five minutes more on two processors): the device_info fuzz corpus, whole
# recordings captured and developed, the longest stand-in reads, the overlap
# tests over many frame sets of three rigs, the tests that kill programs
# at random moments many times, the large tables of damaged raw frames
# and device_info values (the decoding and checking code is the same as in
# the 64-bit run; the BMP reader's arithmetic is covered by its unit tests),
# and the blender's photometric estimate over five kinds of sensors, across
# frame sets, around a moving object and on a clean rig (its per-channel and
# clipped-highlight tests stay in the default run: the same fit on 32 bits);
# raw frames of every format that the bounds take and panorama_video's table
# of time-stamp rates (the refusals of huge files stay in the default run:
# their sizes are what 32 bits must hold); and the tables of programs whose
# standard streams are closed or have no reader (the capture's stays), and
# the stand-in's waiting reads over many frame sets or a 2 s time-out; and
# rig_info's table of damaged files.
slow_tests='^(DeviceInfoFuzz\.|StandardStreamsTest\.(ResultPrograms|OfflinePrograms)|CaptureThenDevelop\.|DevelopOverlap\.|ReadsTest\.(MixOfRawAndProcessedTypesInOneRead|IndexAndTimeAdvanceByOneFrameSetPerRead)|DevelopIntegrity\.(AKillDuringAWrite|AStopSignal)|DevelopDamage\.(ARawFrameThatIsNotAWholeGrey|RawFramesOfTheRightSizeInOtherFormats|ADeviceInfoNoLibraryCouldTake|ValuesOnlyTheLibraryCanJudge)|PacingTest\.(WaitingReadGetsEveryFrameSetOfASlowRig|WaitingReadReturnsNoDataAfterTwoSeconds)|DevelopBoundedRead\.RawFramesOfTheRightSize|PanoramaVideoTest\.StampsNoEncoderTakes|.*\.KilledCaptureLeaves|RigInfoTest\.DamagedFilesAreNamed|CaptureDirectoryTest\.AnyFileOfARecording|PanoramaVideoTest\.StopSignals|BlendPhotometry\.(RecoversKnownGainsAndVignetting|KeepsTheEstimateAcrossFrameSets|AMovingObjectInAnOverlap|LeavesACleanRigUntouched))'

ctest_args=(-j"$jobs" --timeout $((600 * 4)))
if ((!full)); then
  ctest_args+=(-E "$slow_tests")
fi
started=$SECONDS
run_ctest "$build" "${ctest_args[@]}" "$@"
echo "i386 emulated tests: $((SECONDS - started)) s ($([[ $full == 1 ]] && echo full || echo default) run)"
