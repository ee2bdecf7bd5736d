#!/usr/bin/env bash
# run_ctest (scripts/ctest-stage.sh), the ctest call of every test stage,
# fails on a build directory whose configuration holds no test, and passes on
# the same directory once it holds one: an empty stage cannot pass.
#
# Usage: empty_stage_fails_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
source "$root/scripts/ctest-stage.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A project with testing enabled and the given CMake lines; no compiler is
# looked for, so it configures in a moment.
configure() { # NAME LINES
  mkdir -p "$work/$1/src"
  printf 'cmake_minimum_required(VERSION 3.25)\nproject(stage NONE)\nenable_testing()\n%s\n' "$2" \
    >"$work/$1/src/CMakeLists.txt"
  cmake -S "$work/$1/src" -B "$work/$1/build" >/dev/null
}

configure empty ''
if out=$(run_ctest "$work/empty/build" 2>&1); then
  echo "FAIL: run_ctest passed on a build without tests:"
  echo "$out"
  exit 1
fi
if ! grep -q 'No tests were found' <<<"$out"; then
  echo "FAIL: run_ctest failed on a build without tests, but not for that reason:"
  echo "$out"
  exit 1
fi

# A filter that matches nothing leaves a stage as empty as no tests at all.
configure one 'add_test(NAME passes COMMAND ${CMAKE_COMMAND} -E true)'
if out=$(run_ctest "$work/one/build" -R 'matches-nothing' 2>&1); then
  echo "FAIL: run_ctest passed when its filter selected no test:"
  echo "$out"
  exit 1
fi

if ! out=$(run_ctest "$work/one/build" 2>&1); then
  echo "FAIL: run_ctest failed on a build with one passing test:"
  echo "$out"
  exit 1
fi
echo "run_ctest fails on an empty stage and passes on a stage with a passing test"
