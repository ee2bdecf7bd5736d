#!/usr/bin/env bash
# Runs a program of the i386 build with the i386 sysroot's dynamic loader
# and libraries (scripts/i386-sysroot.sh).
#
#   i386-run.sh native SYSROOT PROGRAM [ARGUMENTS...]
#     on the kernel, which runs 32-bit programs itself: the sysroot's loader
#     starts the program, and LD_LIBRARY_PATH (what the caller set first,
#     then the sysroot's library folders) is inherited by every program it
#     starts, so that they find the same libraries.
#   i386-run.sh qemu SYSROOT PROGRAM [ARGUMENTS...]
#     under qemu-i386, for a kernel without 32-bit support. The emulated
#     program stays on one processor: qemu-user mishandles the worker
#     threads that OpenCV's pool starts when there are several.
#
# scripts/i386-run-mode.sh tells which of the two this machine can do.
set -euo pipefail
mode=$1 sysroot=$2
shift 2
dirs=$sysroot/lib/i386-linux-gnu:$sysroot/usr/lib/i386-linux-gnu:$sysroot/usr/lib
case $mode in
  native)
    export LD_LIBRARY_PATH=${LD_LIBRARY_PATH:+$LD_LIBRARY_PATH:}$dirs
    exec "$sysroot/lib/ld-linux.so.2" "$@"
    ;;
  qemu)
    # One of the allowed processors, spread by process id.
    cpus=$(taskset -pc $$ | sed 's/.*: //')
    mapfile -t allowed < <(tr ',' '\n' <<<"$cpus" | awk -F- '{ for (c = $1; c <= ($2 == "" ? $1 : $2); c++) print c }')
    exec taskset -c "${allowed[$(($$ % ${#allowed[@]}))]}" qemu-i386 -L "$sysroot" "$@"
    ;;
  *)
    echo "i386-run: the mode is native or qemu, not '$mode'" >&2
    exit 2
    ;;
esac
