#!/usr/bin/env bash
# What a user of the rig does, on the default simulated rig: record it for a
# few seconds at a fixed frame rate with rig_capture, print the rig's
# calibration with lens_report, develop the recording with rig_develop,
# stitch one frame set again from its developed images with
# panorama_compose, put the panoramas into a video with panorama_video, and
# look into the recording with rig_info (its summary and timing plot).
# While it records, the live preview's snapshot and figures are saved beside
# the logs (preview.jpg, preview-state.json; needs curl).
#
# Run from anywhere after the build exists in build/ (programs find
# libmorvex through their RUNPATH). MAIN_JOB_SECONDS sets how long to record
# (default 6), MAIN_JOB_FPS the simulated rig's frame sets per second
# (default 10); RIG_TOOLS_BIN points at another build's bin/ directory.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${RIG_TOOLS_BIN:-$root/build/bin}
seconds=${MAIN_JOB_SECONDS:-6}
capture_fps=${MAIN_JOB_FPS:-10}

for program in rig_capture lens_report rig_develop panorama_compose panorama_video rig_info; do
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

# Ends the job after a program failed, with the messages it left.
failed() {
    echo "main-job: $1 failed with status $2; its messages:" >&2
    cat "$logs/$1.err" >&2
    exit 1
}

frame_name() { printf 'Frame-%06d-%s%d.bmp' "$1" "$2" "$3"; }

echo "== Recording the default simulated rig for ${seconds}s at $capture_fps frame sets per second into $recording"
# --duration stops the capture as Ctrl-C does: after a complete frame set,
# with the closing line that counts what was captured and missed. The
# live preview listens at a free port of this machine; while the capture
# records, its snapshot and figures are saved beside the logs.
(cd "$recording" && MORVEX_SIM_FPS=$capture_fps exec "$bin/rig_capture" --duration="$seconds" \
    --preview=127.0.0.1:0) >"$logs/rig_capture.out" 2>"$logs/rig_capture.err" &
capture=$!
preview_url=
for _ in $(seq 1 50); do
    preview_url=$(sed -n 's|^Preview at \(http://[^ ]*/\)$|\1|p' "$logs/rig_capture.err" | head -n 1)
    [[ -z $preview_url ]] || break
    sleep 0.1
done
saved_preview=no
if [[ -n $preview_url ]] && command -v curl >/dev/null; then
    # Once the capture records, while it goes on; a snapshot before the
    # first picture is 503, which curl tries again.
    for _ in $(seq 1 300); do
        grep -q '^Captured frame: 2$' "$logs/rig_capture.err" && break
        sleep 0.1
    done
    if curl -sSf --retry 5 --retry-delay 1 --max-time 10 -o "$logs/preview.jpg" "${preview_url}snapshot" \
        2>"$logs/preview.err" &&
        curl -sSf --max-time 10 -o "$logs/preview-state.json" "${preview_url}state" 2>>"$logs/preview.err"; then
        saved_preview=yes
    fi
fi
wait "$capture" || failed rig_capture $?
sensor_count=$(awk 'NR == 2 { print $2 }' "$recording/device_info")
if [[ ! -e $recording/$(frame_name 1 RAW_IMAGE 0) ]]; then
    echo "main-job: no frame set recorded in ${seconds}s; its messages:" >&2
    cat "$logs/rig_capture.err" >&2
    exit 1
fi
echo "   $(tail -n 1 "$logs/rig_capture.err"): $(ls "$recording" | grep -c 'RAW_IMAGE') raw frame files of $sensor_count sensors"
grep '^Missed' "$logs/rig_capture.err" | sed 's/^/   /' || true
if [[ $saved_preview == yes ]]; then
    echo "   live preview while recording ($preview_url): $logs/preview.jpg and $logs/preview-state.json"
elif [[ -z $preview_url ]]; then
    echo "   the live preview did not start: see $logs/rig_capture.err"
elif ! command -v curl >/dev/null; then
    echo "   the live preview's snapshot was not saved: curl is not installed"
else
    echo "   the live preview's snapshot was not saved: $(head -n 1 "$logs/preview.err")"
fi

echo "== Calibration of the rig (lens_report)"
"$bin/lens_report"

echo "== Developing the recording (rig_develop)"
(cd "$recording" && "$bin/rig_develop") 2>"$logs/rig_develop.err" || failed rig_develop $?
grep -c '^Processing frame' "$logs/rig_develop.err" | sed 's/^/   frame sets looked at: /'

echo "== Stitching frame set 1 again from its developed images (panorama_compose)"
inputs=()
for k in 0 1 2 3 4; do
    inputs+=("$recording/$(frame_name 1 IMAGE "$k")")
done
composed=$recording/panorama-frame1.png
"$bin/panorama_compose" "${inputs[@]}" "$composed"

echo "== Making the video of the panoramas (panorama_video)"
(cd "$recording" && "$bin/panorama_video") 2>"$logs/panorama_video.err" || failed panorama_video $?
sed 's/^/   /' "$logs/panorama_video.err"

echo "== What the recording holds (rig_info)"
# The plot goes beside the logs: rig_info never writes into a recording.
"$bin/rig_info" --check --plot "$logs/timing.png" "$recording" 2>"$logs/rig_info.err" || failed rig_info $?

echo "== Panoramas"
panoramas=$(ls "$recording" | grep -c 'STITCHED_IMAGE0.bmp$' || true)
echo "   $recording/$(frame_name 1 STITCHED_IMAGE 0) and $((panoramas - 1)) more (rig_develop)"
echo "   $composed (panorama_compose)"
echo "   $recording/panorama.mp4 (panorama_video; play it with any video player, e.g. mpv, vlc or ffplay)"
echo "   $logs/timing.png (rig_info: the interval between frame sets, missed ones, the sensors' spread)"
echo "   logs of the programs: $logs"
