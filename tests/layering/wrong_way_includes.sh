#!/bin/bash
# Builds each wrong-way target, which must fail for want of the one header
# it names and of nothing else.
#
# Usage: wrong_way_includes.sh <cmake> <build dir> <target>=<header>...
set -u
cmake=${1:?usage: wrong_way_includes.sh <cmake> <build dir> <target>=<header>...}
build=${2:?usage: wrong_way_includes.sh <cmake> <build dir> <target>=<header>...}
shift 2
[ $# -gt 0 ] || { echo "no case given"; exit 1; }

failures=0
for pair in "$@"; do
    target=${pair%%=*}
    header=${pair#*=}
    output=$("$cmake" --build "$build" --target "$target" 2>&1)
    status=$?
    missing=$(grep -o '[^ :]*: No such file or directory' <<<"$output" | sort -u)
    if [ "$status" -eq 0 ]; then
        echo "FAILED: $target was built although it includes $header"
        failures=$((failures + 1))
    elif [ "$missing" != "$header: No such file or directory" ]; then
        echo "FAILED: $target should stop at $header alone; it stopped with:"
        echo "$output"
        failures=$((failures + 1))
    else
        echo "$target: stops at $header"
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
exit 0
