#!/usr/bin/env bash
# Runs an i386 program under qemu-i386 with the sysroot's loader and
# libraries, on a single processor.
#
# Debian's OpenCV runs its parallel loops on a TBB thread pool sized by the
# processors the process may use, and qemu-i386 7.2 trips over those pool
# threads: a stop signal that arrives while one runs can leave the emulated
# program deadlocked, and the pool's teardown at exit can crash it. On one
# processor the pool has no thread of its own. (OPENCV_FOR_THREADS_NUM does
# not help: the TBB build ignores it.) Programs started by the program
# inherit the processor. Each run takes the allowed processor that the fewest
# emulators already run on, so that tests run in parallel still spread over
# the machine.
#
# Usage: qemu-i386-one-cpu.sh SYSROOT PROGRAM [ARGUMENTS...]
set -euo pipefail
sysroot=$1
shift

cpus=()
IFS=, read -ra ranges <<<"$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)"
for range in "${ranges[@]}"; do
  if [[ $range == *-* ]]; then
    for ((cpu = ${range%-*}; cpu <= ${range#*-}; cpu++)); do cpus+=("$cpu"); done
  else
    cpus+=("$range")
  fi
done
# How many running emulators each processor holds (those pinned to one).
# Processes may end while they are read: cat goes on past them.
declare -A load=()
while read -r pinned; do
  load[$pinned]=$((${load[$pinned]:-0} + 1))
done < <(cat /proc/[0-9]*/status 2>/dev/null |
  awk '/^Name:/ { name = $2 } /^Cpus_allowed_list:/ && name == "qemu-i386" && $2 ~ /^[0-9]+$/ { print $2 }')
chosen=${cpus[0]}
for cpu in "${cpus[@]}"; do
  ((${load[$cpu]:-0} < ${load[$chosen]:-0})) && chosen=$cpu
done
exec taskset -c "$chosen" qemu-i386 -L "$sysroot" "$@"
