#!/usr/bin/env bash
# A program that cannot run for its manual page (a cross build's loader that
# finds no library) stops cmake/RigManPage.cmake with what the program or
# its loader said, and one whose first --version line is not its own stops
# it naming that line.
#
# Usage: man_page_unrunnable_test.sh SOURCE_ROOT HELP2MAN GZIP
set -euo pipefail
root=$1 help2man=$2 gzip=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

page() { # PROGRAM
  cmake -DPROGRAM="$1" -DLAUNCHER= -DHELP2MAN="$help2man" -DGZIP="$gzip" \
    -DINCLUDE="$root/man/sensor_dump.h2m" -DPAGE="$work/man/sensor_dump.1" -DVERSION=9.9.9 \
    -P "$root/cmake/RigManPage.cmake" 2>&1
}

loader_text='error while loading shared libraries: libmorvex.so: cannot open shared object file'
printf '#!/bin/sh\necho "sensor_dump: %s" >&2\nexit 127\n' "$loader_text" >"$work/sensor_dump"
chmod +x "$work/sensor_dump"
if out=$(page "$work/sensor_dump"); then
  fail "a program that cannot run made a page"
fi
# CMake wraps long messages: compare without line ends and indentation.
flat=$(tr -s '\n ' '  ' <<<"$out")
grep -qF "$loader_text" <<<"$flat" || fail "the loader's own text is missing:"$'\n'"$out"
grep -q 'empty string' <<<"$flat" && fail "CMake's regex error instead of the program's:"$'\n'"$out"

printf '#!/bin/sh\necho "something else 1.0"\n' >"$work/sensor_dump"
if out=$(page "$work/sensor_dump"); then
  fail "a program with another version line made a page"
fi
grep -qF "something else 1.0" <<<"$(tr -s '\n ' '  ' <<<"$out")" || fail "the version line is not named:"$'\n'"$out"
[[ -e $work/man/sensor_dump.1.gz ]] && fail "a page was left behind"

((failed == 0)) && echo "a program that cannot run for its page stops the build with its own error text"
exit "$failed"
