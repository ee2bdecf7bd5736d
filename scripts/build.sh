#!/usr/bin/env bash
# Installs what is missing, then configures and builds into build/:
# the programs land in build/bin, libmorvex.so in build/lib.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
