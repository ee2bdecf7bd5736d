# The one way the test scripts run ctest: a stage whose build holds no test
# (tests switched off, GoogleTest missing, a filter that matches nothing)
# fails instead of passing empty. Sourced by the test scripts.
#
#   run_ctest BUILD_DIR [ctest arguments...]
#
# A stage of the test command also records how long it built and tested and
# how many tests it ran, so that the command can print them side by side at
# its end and fail when a stage ran fewer tests than another:
#
#   stage_time STAGE build|tests SECONDS
#   stage_note STAGE WORD           (how the stage ran its programs: native, qemu)
#   run_stage_ctest STAGE BUILD_DIR [ctest arguments...]
#   print_stage_summary   (status 1 when a stage ran fewer tests than another)
#
# The records go to the directory RIG_STAGE_REPORT; without it nothing is
# recorded (a stage script run on its own).
#
# The stand-in keeps the still scenes it renders in BUILD_DIR/sim-cache
# (MORVEX_SIM_CACHE, unless the caller names another directory), so that
# the tests' many starts of the same simulated rigs render each one once.
run_ctest() {
  local build=$1
  shift
  local cache=${MORVEX_SIM_CACHE:-$build/sim-cache}
  mkdir -p "$cache"
  cache=$(cd "$cache" && pwd) # the tests run in directories of their own
  MORVEX_SIM_CACHE=$cache ctest --test-dir "$build" --no-tests=error --output-on-failure "$@"
}

stage_time() { # STAGE build|tests SECONDS
  [[ -n ${RIG_STAGE_REPORT:-} ]] || return 0
  mkdir -p "$RIG_STAGE_REPORT"
  echo "$3" >"$RIG_STAGE_REPORT/$1.$2"
}

stage_note() { # STAGE WORD
  [[ -n ${RIG_STAGE_REPORT:-} ]] || return 0
  mkdir -p "$RIG_STAGE_REPORT"
  echo "$2" >"$RIG_STAGE_REPORT/$1.note"
}

# Runs the stage's tests as run_ctest does and records their time and how
# many ran: the number ctest gives as "out of N" (a test that skips itself
# at run time, GTEST_SKIP, has run and counts), beside the number the build
# registers (ctest -N), which a filter among the arguments would make larger.
run_stage_ctest() { # STAGE BUILD_DIR [ctest arguments...]
  local stage=$1 build=$2 started=$SECONDS status=0 log registered ran
  shift 2
  log=$build/ctest-stage.log
  # A build without tests is told by the run below, in ctest's own words.
  registered=$(ctest --test-dir "$build" -N --no-tests=error | sed -n 's/^Total Tests: *\([0-9]*\)$/\1/p' || true)
  run_ctest "$build" "$@" 2>&1 | tee "$log" || status=$?
  ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  stage_time "$stage" tests $((SECONDS - started))
  if [[ -n ${RIG_STAGE_REPORT:-} ]]; then
    echo "${ran:-0}" >"$RIG_STAGE_REPORT/$stage.count"
    echo "${registered:-0}" >"$RIG_STAGE_REPORT/$stage.registered"
  fi
  return "$status"
}

# One line per stage recorded so far (build and test seconds, tests run of
# those registered), the whole time since the command started (RIG_STAGE_START,
# in $SECONDS), and the counts side by side. Stages that ran at the same time
# overlap, so their times add up to more than the whole.
print_stage_summary() {
  [[ -n ${RIG_STAGE_REPORT:-} && -d $RIG_STAGE_REPORT ]] || return 0
  local stage value build tests count registered note most=0 status=0
  local -A ran=() known=()
  echo "== summary"
  printf '%-12s %8s %8s %14s  %s\n' stage build tests "tests run" "programs ran"
  for stage in ${RIG_STAGES:-plain sanitizers i386}; do
    build=- tests=- count=- registered=- note=natively
    value=$RIG_STAGE_REPORT/$stage
    [[ -e $value.build ]] && build="$(<"$value.build") s"
    [[ -e $value.tests ]] && tests="$(<"$value.tests") s"
    [[ -e $value.count ]] && count=$(<"$value.count")
    [[ -e $value.registered ]] && registered=$(<"$value.registered")
    [[ -e $value.note ]] && [[ $(<"$value.note") == qemu ]] && note="under qemu-i386"
    printf '%-12s %8s %8s %14s  %s\n' "$stage" "$build" "$tests" "$count of $registered" "$note"
    if [[ $count != - ]]; then
      ran[$stage]=$count
      known[$stage]=$registered
      ((count > most)) && most=$count
      ((registered > most)) && most=$registered
    fi
  done
  [[ -n ${RIG_STAGE_START:-} ]] && printf '%-12s %17s\n' whole "$((SECONDS - RIG_STAGE_START)) s"
  local line=""
  for stage in ${RIG_STAGES:-plain sanitizers i386}; do
    line+="${line:+, }$stage ${ran[$stage]:--}"
  done
  echo "tests run: $line"
  for stage in "${!ran[@]}"; do
    if ((ran[$stage] < most)); then
      echo "FAIL: the $stage stage ran ${ran[$stage]} tests, fewer than $most" >&2
      status=1
    fi
  done
  return "$status"
}
