#!/usr/bin/env bash
# Every test of the 32-bit (i386) build under qemu-i386, the slow ones too.
# Takes much longer than the default emulated run of scripts/run-tests.sh.
set -euo pipefail
exec bash "$(dirname "$0")/i386-tests.sh" --full "$@"
