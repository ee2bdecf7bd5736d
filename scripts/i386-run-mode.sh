#!/usr/bin/env bash
# Prints how this machine runs the programs of the i386 build: "native" when
# the kernel runs a 32-bit program (started by the sysroot's own loader, as
# cmake/i386-run.sh starts them), else "qemu". It builds and runs a tiny
# 32-bit program to tell.
#
# Usage: scripts/i386-run-mode.sh SYSROOT
#   RIG_I386_RUN=native or qemu in the environment decides instead (qemu to
#   try the emulated run on a kernel that would run the programs itself).
set -euo pipefail
sysroot=$(cd "$1" && pwd)
if [[ -n ${RIG_I386_RUN:-} ]]; then
  echo "$RIG_I386_RUN"
  exit 0
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <stdio.h>\nint main(void) { puts(sizeof(void*) == 4 ? "32-bit" : "other"); return 0; }\n' >"$probe/probe.c"
if gcc -m32 -o "$probe/probe" "$probe/probe.c" 2>"$probe/log" &&
  [[ $("$(dirname "$0")/../cmake/i386-run.sh" native "$sysroot" "$probe/probe" 2>>"$probe/log") == 32-bit ]]; then
  echo native
else
  echo qemu
fi
