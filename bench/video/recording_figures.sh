#!/usr/bin/env bash
# Figures of a recording's extras on this machine, printed for docs/:
#   1. what panorama_video costs: seconds and MB per 1,000 frame sets of the
#      default simulated rig, measured on FRAME_SETS developed frame sets
#      (default 300) and scaled to 1,000;
#   2. how many frame sets a capture of the default rig misses at
#      MORVEX_SIM_FPS=200 (CAPTURE_SECONDS, default 10), as its closing line
#      "Captured N frame sets, M missed" says.
# Usage: bash bench/video/recording_figures.sh [build-dir]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin=$(cd "${1:-$root/build}" && pwd)/bin
frame_sets=${FRAME_SETS:-300}
capture_seconds=${CAPTURE_SECONDS:-10}
work=$(mktemp -d)
pid=""
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

now() { date +%s.%N; }

echo "== Recording $frame_sets frame sets of the default rig (a new frame set at every read)"
mkdir "$work/video"
cd "$work/video"
# Started directly, not through a subshell, so that the signal reaches it.
MORVEX_SIM_FPS=0 MORVEX_SIM_RIGS=vorlin6kq2v418 "$bin/rig_capture" 2>"$work/capture.err" &
pid=$!
while [[ ! -e $(printf 'Frame-%06d-RAW_IMAGE4.bmp' "$frame_sets") ]]; do
    kill -0 "$pid" 2>/dev/null || { echo "rig_capture ended early" >&2; exit 1; }
    sleep 0.2
done
kill -INT "$pid"
wait "$pid"
cd "$root"
# Exactly frame_sets frame sets: rig_develop stops at the first one missing.
for f in "$work"/video/Frame-*-RAW_IMAGE*.bmp; do
    n=$(basename "$f" | sed 's/Frame-0*\([0-9]*\)-.*/\1/')
    if ((n > frame_sets)); then rm "$f"; fi
done

echo "== Developing them"
start=$(now)
(cd "$work/video" && "$bin/rig_develop" 2>develop.err)
develop_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')

for output in panorama.mp4 panorama.avi; do
    start=$(now)
    (cd "$work/video" && "$bin/panorama_video" "$output" 2>"$output.err")
    video_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
    bytes=$(stat -c %s "$work/video/$output")
    awk -v n="$frame_sets" -v s="$video_s" -v b="$bytes" -v d="$develop_s" -v o="$output" 'BEGIN {
        printf "%s: %d frame sets in %.2f s, %.2f MB -> per 1000 frame sets: %.1f s, %.1f MB (rig_develop: %.1f s)\n",
               o, n, s, b / 1e6, s * 1000 / n, b / 1e6 * 1000 / n, d * 1000 / n }'
done
du -sb "$work"/video/Frame-*-STITCHED_IMAGE0.bmp | awk -v n="$frame_sets" '{ t += $1 } END {
    printf "stitched BMPs: %.1f MB per 1000 frame sets\n", t / 1e6 * 1000 / n }'
du -sb "$work/video" | awk -v n="$frame_sets" '{ printf "whole recording with developed images: %.1f MB per 1000 frame sets\n", $1 / 1e6 * 1000 / n }'

echo "load average before the capture: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Capturing the default rig at MORVEX_SIM_FPS=200 for ${capture_seconds}s"
mkdir "$work/fast"
(cd "$work/fast" && MORVEX_SIM_FPS=200 MORVEX_SIM_RIGS=vorlin6kq2v418 \
    timeout --preserve-status -s INT "$capture_seconds" "$bin/rig_capture" 2>capture.err)
tail -n 1 "$work/fast/capture.err"
echo "gap lines: $(grep -c '^Missed' "$work/fast/capture.err" || true)"
