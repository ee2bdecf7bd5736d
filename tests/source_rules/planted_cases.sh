#!/bin/bash
# Runs a source rule on planted lines, so that a rule is shown to catch
# what it is for: each case plants one line in a source file of a scratch
# tree and runs the rule on the tree, which must end with the expected
# status, and name the planted line when it fails.
#
# Usage: planted_cases.sh <rule script> <message when all held> < cases
# Each case is one line "expected status|file|planted line".
set -u
rule=${1:?usage: planted_cases.sh <rule script> <message> < cases}
passed=${2:?usage: planted_cases.sh <rule script> <message> < cases}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failures=0
while IFS='|' read -r expected file line; do
    [ -z "$expected" ] && continue
    rm -rf "$scratch/tree"
    mkdir -p "$scratch/tree/$(dirname "$file")"
    printf '#include <cstdio>\n%s\n' "$line" >"$scratch/tree/$file"
    output=$(bash "$rule" "$scratch/tree" 2>&1)
    status=$?
    if [ "$status" -ne "$expected" ]; then
        echo "FAILED: $file: '$line': status $status, expected $expected"
        echo "$output"
        failures=$((failures + 1))
    elif [ "$expected" -eq 1 ] && ! grep -q "^$file:2:" <<<"$output"; then
        echo "FAILED: $file: '$line': the line is not named"
        echo "$output"
        failures=$((failures + 1))
    fi
done

if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
fi
echo "$passed"
exit 0
