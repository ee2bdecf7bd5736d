# 32-bit x86 (i386) build on an x86-64 Debian machine: the host's multilib
# compiler with -m32, and OpenCV and GoogleTest from a private i386 sysroot
# made by scripts/i386-sysroot.sh. Its programs and tests run on the kernel
# with that sysroot's loader and libraries, or under qemu-i386 where the
# kernel runs no 32-bit program (RIG_I386_RUN, cmake/i386-run.sh).
#
#   scripts/i386-sysroot.sh build-i386/sysroot
#   cmake -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
#
# RIG_I386_SYSROOT (cache variable or environment) names another sysroot.
# On an i386 machine none of this is needed: build natively without it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

if(NOT RIG_I386_SYSROOT)
  if(DEFINED ENV{RIG_I386_SYSROOT})
    set(RIG_I386_SYSROOT "$ENV{RIG_I386_SYSROOT}")
  else()
    set(RIG_I386_SYSROOT "${CMAKE_BINARY_DIR}/sysroot")
  endif()
endif()
set(RIG_I386_SYSROOT "${RIG_I386_SYSROOT}" CACHE PATH "Unpacked i386 packages (scripts/i386-sysroot.sh)")
# try_compile projects see the toolchain file again and need the same value.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RIG_I386_SYSROOT)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 and SSE arithmetic instead of the x87 unit, as every 32-bit x86 build
# of the project does (CMakeLists.txt says why); emulated x87 code would
# also run several times slower.
set(_rig_i386_flags "-m32 -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${_rig_i386_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_rig_i386_flags}")
# The sysroot's libraries name further libraries of the sysroot, which the
# linker has to find while it checks them (some packages still put theirs
# in /usr/lib rather than the multiarch directory).
set(_rig_i386_link "-m32 -Wl,-rpath-link,${RIG_I386_SYSROOT}/usr/lib/i386-linux-gnu:${RIG_I386_SYSROOT}/lib/i386-linux-gnu:${RIG_I386_SYSROOT}/usr/lib")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_rig_i386_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_rig_i386_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_rig_i386_link}")

# Libraries, headers and package files from the sysroot (the C library and
# the C++ runtime come from the host's multilib installation); programs from
# the host.
set(CMAKE_FIND_ROOT_PATH "${RIG_I386_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How the build runs its own programs (help2man for the manual pages, the
# test executables and their listing): "native", on the kernel through the
# sysroot's loader, or "qemu" (scripts/i386-run-mode.sh tells which).
set(RIG_I386_RUN native CACHE STRING "How i386 programs run here: native or qemu")
set_property(CACHE RIG_I386_RUN PROPERTY STRINGS native qemu)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RIG_I386_RUN)
if(RIG_I386_RUN STREQUAL "qemu")
  find_program(RIG_QEMU_I386 qemu-i386 REQUIRED)
elseif(NOT RIG_I386_RUN STREQUAL "native")
  message(FATAL_ERROR "RIG_I386_RUN is native or qemu, not '${RIG_I386_RUN}'")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/i386-run.sh;${RIG_I386_RUN};${RIG_I386_SYSROOT}")

# RIG_I386_IN_PLACE=ON (the test builds): executables name the sysroot's
# loader as their interpreter, so that the programs a test or a program
# starts run on the kernel as they are, with the sysroot's libraries from
# LD_LIBRARY_PATH. Never for a package: its programs use the system's loader.
option(RIG_I386_IN_PLACE "i386 executables run with the sysroot's loader as their interpreter" OFF)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RIG_I386_IN_PLACE)
if(RIG_I386_IN_PLACE)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--dynamic-linker=${RIG_I386_SYSROOT}/lib/ld-linux.so.2")
endif()
