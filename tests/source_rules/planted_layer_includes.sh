#!/bin/bash
# The layer rule must really catch an include that goes the wrong way. The
# tree's CMakeLists.txt files and common/ are copied into a scratch tree, and
# each case plants one source there and runs layer_includes.pl on it, which
# must fail for a lower layer including a higher one, a program including a
# layer it does not link, a layer's header included by its bare name or
# under another layer's name, a header name in two layers or a source loose
# at common/'s top, and pass for includes of linked layers.
#
# Usage: planted_layer_includes.sh <source root>
set -u
root=${1:?usage: planted_layer_includes.sh <source root>}
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/tree"
(cd "$root" && find . \( -path './build*' -o -path './.*' \) -prune -o \
    \( -name CMakeLists.txt -o -path './common/*' \) -type f -print0 |
    xargs -0 cp --parents -t "$scratch/tree")

failures=0
if ! output=$(perl "$here/layer_includes.pl" "$scratch/tree" 2>&1); then
    echo "FAILED: the copied tree alone does not pass"
    echo "$output"
    failures=$((failures + 1))
fi

# expected status | file | planted line (line 2 of the file)
while IFS='|' read -r expected file line; do
    [ -z "$expected" ] && continue
    mkdir -p "$scratch/tree/$(dirname "$file")"
    printf '// planted\n%s\n' "$line" >"$scratch/tree/$file"
    output=$(perl "$here/layer_includes.pl" "$scratch/tree" 2>&1)
    status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAILED: $file: '$line': status $status, expected $expected"
        echo "$output"
        failures=$((failures + 1))
    elif [ "$expected" -eq 1 ] && ! grep -q "^$file:" <<<"$output"; then
        echo "FAILED: $file: '$line': the file is not named"
        echo "$output"
        failures=$((failures + 1))
    fi
    rm "$scratch/tree/$file"
done <<'CASES'
1|common/base/planted.cpp|#include "files/atomic_file.h"
1|common/base/planted.h|#include "kyvra.h"
1|common/files/planted.h|#include "device/sdk_error.h"
1|common/device/planted.cpp|#include "image_bridge/image_bridge.h"
1|common/device/planted.cpp|#include "recording/recording_layout.h"
1|common/device/planted.cpp|#include "files/input_file.h"
1|common/recording/planted.cpp|#include "video/video_file.h"
1|common/recording/planted.cpp|  #  include "image_bridge/image_bridge.h"
1|common/video/planted.cpp|#include "recording/ordered_output.h"
1|sensor_dump/planted.cpp|#include "recording/ordered_output.h"
1|frame_dump/planted.h|#include "files/atomic_file.h"
1|lens_report/planted.cpp|#include "files/image_decoder.h"
1|panorama_compose/planted.cpp|#include "preview/preview_server.h"
1|rig_capture/planted.cpp|#include "atomic_file.h"
1|common/recording/planted.cpp|#include "files/sdk_error.h"
1|common/device/atomic_file.h|#pragma once
1|common/planted.h|#pragma once
0|common/recording/planted.cpp|#include "files/atomic_file.h"
0|common/recording/planted.cpp|#include "kyvra.h"
0|common/files/planted.cpp|#include "files/bmp_layout.h"
0|common/image_bridge/planted.cpp|#include "device/sdk_error.h"
0|sensor_dump/planted.cpp|#include "base/program_guard.h"
0|sensor_dump/planted.cpp|// #include "recording/ordered_output.h" in a comment
0|rig_capture/planted.cpp|#include "image_bridge/image_bridge.h"
0|panorama_video/planted.cpp|#include "video/video_file.h"
CASES

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "every planted wrong-way include was caught"
exit 0
