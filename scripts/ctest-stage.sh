#!/usr/bin/env bash
# The one way the test scripts run ctest: a stage whose build holds no test
# (tests switched off, GoogleTest missing, a filter that matches nothing)
# fails instead of passing empty. Sourced by the test scripts.
#
#   run_ctest BUILD_DIR [ctest arguments...]
run_ctest() {
  local build=$1
  shift
  ctest --test-dir "$build" --no-tests=error --output-on-failure "$@"
}
