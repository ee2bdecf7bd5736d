#!/usr/bin/env bash
# rig_develop with too little address space for its libraries, its memory or
# its threads never ends in std::terminate: under every limit from 150000 to
# 400000 KiB (steps of 25000) it either develops the recording, or ends with
# exit status 5 and its one line ("Out of memory while ..." or "Cannot start
# a thread while ..."), every image it left whole and the same as an
# unlimited run's, and nothing half-written. The recording is two frame sets
# of the default rig, captured by rig_capture and stopped by SIGINT. Then
# frame_dump under the same limits, whose images the stand-in library
# develops: it prints them all, or ends with exit status 5 and its line.
#
# Usage: under_address_limits_test.sh BIN_DIR
# With BIN_DIR "skip:REASON", or when the programs start through a launcher
# (RIG_TEST_LAUNCHER, an emulator), the test is skipped (status 77): the
# limit would bind the sanitizers' shadow memory or the launcher, not the
# program.
set -euo pipefail
bin=$1
if [[ $bin == skip:* ]]; then
  echo "SKIP: ${bin#skip:}"
  exit 77
fi
if [[ -n ${RIG_TEST_LAUNCHER:-} ]]; then
  echo "SKIP: the programs run under ${RIG_TEST_LAUNCHER%% *}, and an address space limit would bind it, not them"
  exit 77
fi
bin=$(cd "$bin" && pwd)
factor=${RIG_TEST_TIME_FACTOR:-1}

work=$(mktemp -d)
capture_pid=
cleanup() {
  if [[ -n $capture_pid ]]; then kill -KILL "$capture_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# Two complete frame sets: "Captured frame: 3" is printed only once every
# file of frame set 2 is on disk. What the capture wrote after that goes.
mkdir "$work/recording"
(cd "$work/recording" && MORVEX_SIM_FPS=10 exec "$bin/rig_capture" 2>"$work/capture.err") &
capture_pid=$!
for ((i = 0; i < 600 * factor; i++)); do
  grep -q '^Captured frame: 3$' "$work/capture.err" 2>/dev/null && break
  kill -0 "$capture_pid" 2>/dev/null || break
  sleep 0.1
done
kill -INT "$capture_pid" 2>/dev/null || true
capture_status=0
wait "$capture_pid" || capture_status=$?
capture_pid=
grep -q '^Captured frame: 3$' "$work/capture.err" ||
  fail "rig_capture did not capture three frame sets (status $capture_status): $(cat "$work/capture.err")"
((capture_status == 0)) || fail "rig_capture stopped by SIGINT ended with status $capture_status"
find "$work/recording" -name 'Frame-*' ! -name 'Frame-00000[12]-*' -delete

# The images an unlimited run develops, to compare the limited runs' with.
cp -a "$work/recording" "$work/reference"
(cd "$work/reference" && "$bin/rig_develop" >"$work/reference.out" 2>"$work/reference.err") ||
  fail "rig_develop without a limit: $(cat "$work/reference.err")"
[[ $(tail -n 1 "$work/reference.err") == "Developed 2 frame sets" ]] ||
  fail "rig_develop without a limit did not develop two frame sets: $(cat "$work/reference.err")"

# Whether a run under a limit ended as promised, from its status and
# standard error ($work/err): never std::terminate; exit 0 with LAST_LINE
# last, or exit 5 with its one line last. Fails the test otherwise; false
# when the loader could not even map the program's libraries (it never ran).
ended_as_promised() { # WHAT STATUS LAST_LINE
  local what=$1 status=$2 last
  if grep -q 'terminate called' "$work/err"; then
    fail "$what ended in std::terminate: $(cat "$work/err")"
  fi
  if ((status == 127)) && [[ $(wc -l <"$work/err") -eq 1 ]] &&
    grep -q 'error while loading shared libraries' "$work/err"; then
    echo "$what: too little for the loader to map the program's libraries"
    return 1
  fi
  last=$(tail -n 1 "$work/err")
  case $status in
  0)
    [[ $last == "$3" ]] || fail "$what: $(cat "$work/err")"
    ;;
  5)
    [[ $last =~ ^(Out\ of\ memory\ while\ .+|Cannot\ start\ a\ thread\ while\ .+:\ .+)$ ]] ||
      fail "$what did not end with its line: $(cat "$work/err")"
    [[ $(grep -c -E '^(Out of memory|Cannot start a thread|System error) while ' "$work/err") -eq 1 ]] ||
      fail "$what said more than its one line: $(cat "$work/err")"
    ;;
  *)
    fail "$what: $(cat "$work/err")"
    ;;
  esac
  echo "$what: $last"
}

reached=0
for limit in $(seq 150000 25000 400000); do
  run="$work/run-$limit"
  cp -a "$work/recording" "$run"
  status=0
  (
    cd "$run"
    ulimit -v "$limit"
    exec timeout $((120 * factor)) "$bin/rig_develop" >"$work/out" 2>"$work/err"
  ) || status=$?
  what="rig_develop under ulimit -v $limit (status $status)"
  ended_as_promised "$what" "$status" "Developed 2 frame sets" || continue
  [[ ! -s $work/out ]] || fail "$what wrote to standard output: $(cat "$work/out")"
  reached=$((reached + 1))
  # Whatever it wrote is whole: the same as the unlimited run's, and no
  # temporary file is left.
  leftovers=
  for file in "$run"/* "$run"/.[!.]*; do
    [[ -e $file && ! -e "$work/reference/${file##*/}" ]] && leftovers+=" ${file##*/}"
  done
  [[ -z $leftovers ]] || fail "$what left files an unlimited run does not:$leftovers"
  for file in "$run"/Frame-*-IMAGE* "$run"/Frame-*-STITCHED_IMAGE*; do
    [[ -e $file ]] || continue
    cmp -s "$file" "$work/reference/${file##*/}" || fail "$what left ${file##*/} unlike the unlimited run's"
  done
  if ((status == 0)); then
    for file in "$work/reference"/Frame-*-IMAGE* "$work/reference"/Frame-*-STITCHED_IMAGE*; do
      [[ -e "$run/${file##*/}" ]] || fail "$what developed without writing ${file##*/}"
    done
  fi
  rm -rf "$run"
done
((reached > 0)) || fail "no limit let rig_develop start"

# frame_dump, which uses no OpenCV itself: the stand-in library develops the
# processed images it reads on OpenCV, and a thread of its own that cannot
# start is its out-of-memory status, never std::terminate.
(MORVEX_SIM_FPS=30 exec "$bin/frame_dump" >"$work/dump.out" 2>"$work/err") ||
  fail "frame_dump without a limit: $(cat "$work/err")"
dump_lines=$(wc -l <"$work/dump.out")
reached=0
for limit in $(seq 150000 25000 400000); do
  status=0
  (
    ulimit -v "$limit"
    MORVEX_SIM_FPS=30 exec timeout $((120 * factor)) "$bin/frame_dump" >"$work/out" 2>"$work/err"
  ) || status=$?
  what="frame_dump under ulimit -v $limit (status $status)"
  ended_as_promised "$what" "$status" "$(tail -n 1 "$work/err")" || continue
  if ((status == 0)); then
    [[ $(wc -l <"$work/out") -eq $dump_lines ]] || fail "$what printed another number of lines"
  else
    [[ $(wc -l <"$work/err") -eq 1 ]] || fail "$what said more than its line: $(cat "$work/err")"
  fi
  reached=$((reached + 1))
done
((reached > 0)) || fail "no limit let frame_dump start"
echo "PASS"
