#!/usr/bin/env bash
# Installs what the programs need and is missing, then configures and builds
# only them and the stand-in library into build/ (no tests, no benchmarks):
# the programs land in build/bin, libmorvex.so in build/lib. The test
# command builds in directories of its own (build-tests/, build-asan/,
# build-i386/), so neither changes what the other builds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRIG_TOOLS_TESTS=OFF -DRIG_TOOLS_BENCH=OFF \
  -DRIG_TOOLS_SANITIZE=OFF
cmake --build build -j"$(nproc)"
