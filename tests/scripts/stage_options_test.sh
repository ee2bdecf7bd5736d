#!/usr/bin/env bash
# The test scripts as written: every ctest call goes through run_ctest
# (scripts/ctest-stage.sh), and every build a test stage configures names
# the options its tests depend on, in a directory other than the main job's
# build/, so that no earlier configuration can switch its tests off.
#
# Usage: stage_options_test.sh SOURCE_ROOT
set -euo pipefail
root=$1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Commands with their continuation lines joined, comments dropped.
commands() { sed -e 's/[[:space:]]*#.*$//' "$1" | sed -e ':a' -e '/\\$/N; s/\\\n//; ta'; }

for script in "$root"/scripts/*.sh "$root"/.ci/run; do
  [[ $(basename "$script") == ctest-stage.sh ]] && continue
  if commands "$script" | grep -Eq '(^|[;&|(])[[:space:]]*ctest([[:space:]]|$)'; then
    fail "$(basename "$script") calls ctest directly instead of run_ctest"
  fi
done

stages=("$root/scripts/run-tests.sh" "$root/scripts/i386-tests.sh")
configured=0
for script in "${stages[@]}"; do
  while IFS= read -r line; do
    configured=$((configured + 1))
    for option in -DRIG_TOOLS_TESTS=ON -DRIG_TOOLS_WERROR= -DRIG_TOOLS_BENCH= -DRIG_TOOLS_SANITIZE= \
      -DRIG_TOOLS_MAN_PAGES=ON -DCMAKE_BUILD_TYPE=; do
      grep -q -- "$option" <<<"$line" || fail "$(basename "$script") configures without $option: $line"
    done
    if grep -Eq -- '-B +"?build"?( |$)' <<<"$line"; then
      fail "$(basename "$script") configures the main job's build/: $line"
    fi
  done < <(commands "$script" | grep -E '^[[:space:]]*cmake +-S ')
done
# run-tests.sh: the plain and the sanitizer stage; i386-tests.sh: its own.
((configured >= 3)) || fail "found $configured test stage configurations, expected at least 3"

if grep -q 'RIG_TOOLS_WERROR=OFF' "${stages[@]}"; then
  fail "a test stage switches warnings as errors off"
fi
((failed == 0)) && echo "$configured test stage configurations name their options; ctest only through run_ctest"
exit "$failed"
