#!/bin/bash
# Builds the wrong-way targets, in one build that keeps going past a
# failure: each must fail for want of the one header it names, and nothing
# else may be missing. Target wrong_way_<case> is built from <case>.cpp.
#
# Usage: wrong_way_includes.sh <cmake> <build dir> wrong_way_<case>=<header>...
set -u
usage="usage: wrong_way_includes.sh <cmake> <build dir> wrong_way_<case>=<header>..."
cmake=${1:?$usage}
build=${2:?$usage}
shift 2
[ $# -gt 0 ] || { echo "$usage"; exit 1; }

targets=()
for pair in "$@"; do
    targets+=("${pair%%=*}")
done
output=$("$cmake" --build "$build" --target "${targets[@]}" -- -k 2>&1)
status=$?

failures=0
if [ "$status" -eq 0 ]; then
    echo "FAILED: the wrong-way targets were built"
    failures=$((failures + 1))
fi
# "<path>/<case>.cpp:<line>:<column>: fatal error: <header>: No such file or directory"
missing=$(grep -oE '[^/ ]+\.cpp:[0-9]+:[0-9]+: fatal error: [^ ]+: No such file or directory' <<<"$output" |
    sed -E 's/:[0-9]+:[0-9]+: fatal error: /=/; s/: No such file or directory$//' | sort)
expected=$(for pair in "$@"; do
    target=${pair%%=*}
    echo "${target#wrong_way_}.cpp=${pair#*=}"
done | sort)
if [ "$missing" != "$expected" ]; then
    echo "FAILED: the headers missing in the build are not the expected ones, one per source"
    echo "expected:"
    echo "$expected"
    echo "missing:"
    echo "$missing"
    failures=$((failures + 1))
else
    while IFS='=' read -r source header; do
        echo "$source: stops at $header"
    done <<<"$expected"
fi

if [ "$failures" -ne 0 ]; then
    echo "$output"
    exit 1
fi
exit 0
