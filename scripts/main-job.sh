#!/usr/bin/env bash
# What a user of the rig does, on the default simulated rig: record a few
# frame sets with rig_capture, print the rig's calibration with lens_report,
# develop the recording with rig_develop, and stitch one frame set again
# from its developed images with panorama_compose.
#
# Run from anywhere after the build exists in build/ (programs find
# libmorvex through their RUNPATH). MAIN_JOB_FRAME_SETS sets how many
# complete frame sets to record (default 3); RIG_TOOLS_BIN points at
# another build's bin/ directory.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${RIG_TOOLS_BIN:-$root/build/bin}
frame_sets=${MAIN_JOB_FRAME_SETS:-3}
capture_timeout_s=${MAIN_JOB_CAPTURE_TIMEOUT_S:-300}
# The simulated rig delivers frame sets at a live rig's pace, so stopping it
# after the frame sets we want leaves about that many.
capture_fps=${MAIN_JOB_FPS:-5}

for program in rig_capture lens_report rig_develop panorama_compose; do
    if [[ ! -x $bin/$program ]]; then
        echo "main-job: $bin/$program not found; build first (cmake -S . -B build && cmake --build build)" >&2
        exit 1
    fi
done

# A fresh directory per run: a recording must never mix with an older one.
stamp=$(date -u +%Y%m%d-%H%M%S)
recording=$root/out/recording-$stamp
suffix=1
while [[ -e $recording ]]; do
    recording=$root/out/recording-$stamp-$suffix
    suffix=$((suffix + 1))
done
mkdir -p "$recording"
logs=$recording.logs
mkdir -p "$logs"

frame_name() { printf 'Frame-%06d-%s%d.bmp' "$1" "$2" "$3"; }

echo "== Recording the default simulated rig into $recording"
(cd "$recording" && MORVEX_SIM_FPS=$capture_fps exec "$bin/rig_capture") >"$logs/rig_capture.out" 2>"$logs/rig_capture.err" &
capture_pid=$!
stop_capture() {
    if kill -0 "$capture_pid" 2>/dev/null; then
        kill -INT "$capture_pid" 2>/dev/null || true
        wait "$capture_pid" 2>/dev/null || true
    fi
}
trap stop_capture EXIT

# Frame files appear under their final names only once complete, so a frame
# set is complete when the file of every sensor is there.
deadline=$((SECONDS + capture_timeout_s))
sensor_count=""
while :; do
    if ! kill -0 "$capture_pid" 2>/dev/null; then
        echo "main-job: rig_capture ended early; its messages:" >&2
        cat "$logs/rig_capture.err" >&2
        exit 1
    fi
    if [[ -z $sensor_count && -s $recording/device_info ]]; then
        sensor_count=$(awk 'NR == 2 { print $2 }' "$recording/device_info")
    fi
    if [[ -n $sensor_count ]]; then
        complete=1
        for ((k = 0; k < sensor_count; k++)); do
            [[ -e $recording/$(frame_name "$frame_sets" RAW_IMAGE "$k") ]] || { complete=0; break; }
        done
        ((complete)) && break
    fi
    if ((SECONDS > deadline)); then
        echo "main-job: no $frame_sets complete frame sets after ${capture_timeout_s}s" >&2
        exit 1
    fi
    sleep 0.05
done
stop_capture
trap - EXIT
echo "   $(ls "$recording" | grep -c 'RAW_IMAGE') raw frame files of $sensor_count sensors recorded"

echo "== Calibration of the rig (lens_report)"
"$bin/lens_report"

echo "== Developing the recording (rig_develop)"
(cd "$recording" && "$bin/rig_develop") 2>"$logs/rig_develop.err" || {
    status=$?
    echo "main-job: rig_develop failed with status $status; its messages:" >&2
    cat "$logs/rig_develop.err" >&2
    exit 1
}
grep -c '^Processing frame' "$logs/rig_develop.err" | sed 's/^/   frame sets looked at: /'

echo "== Stitching frame set 1 again from its developed images (panorama_compose)"
inputs=()
for k in 0 1 2 3 4; do
    inputs+=("$recording/$(frame_name 1 IMAGE "$k")")
done
composed=$recording/panorama-frame1.png
"$bin/panorama_compose" "${inputs[@]}" "$composed"

echo "== Panoramas"
for panorama in "$recording"/Frame-*-STITCHED_IMAGE0.bmp; do
    echo "   $panorama (rig_develop)"
done
echo "   $composed (panorama_compose)"
echo "   logs of the programs: $logs"
