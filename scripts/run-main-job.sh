#!/usr/bin/env bash
# The main job on a fresh machine: install, build, record the default
# simulated rig, report its calibration, develop the recording and stitch
# a panorama.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
bash scripts/install-deps.sh main
bash scripts/main-job.sh "$@"
