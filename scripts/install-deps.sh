#!/usr/bin/env bash
# Installs the Debian packages one use of the repository needs, and only
# those that are missing.
#
# Usage: scripts/install-deps.sh [build|main|test|bench|package]...   (default: build)
#   build    the eight programs and the stand-in library
#   main     build, plus curl, with which the main job saves the live
#            preview's snapshot and figures while it records
#   test     build, plus GoogleTest and the 32-bit compiler for the layout
#            check and the i386 build (its sysroot: scripts/i386-sysroot.sh),
#            help2man for the manual pages the installed-tree test checks
#            and man-db, whose man -l checks that each page renders,
#            lld, the faster linker the test builds take when it links, and
#            xxhash, whose xxh128sum checks a recording's checksums.xxh128
#   bench    build, plus Google Benchmark; OpenCV's stitching module (which
#            brings Qt, GDAL and FFmpeg) only for the blender benchmark
#   package  build, plus what the Debian packages are made with: help2man
#            for the manual pages, lintian to check the packages
set -euo pipefail

build=(cmake make g++ libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev
       nlohmann-json3-dev libmicrohttpd-dev libxxhash-dev)
packages=("${build[@]}")
for need in "${@:-build}"; do
  case $need in
    build) ;;
    main) packages+=(curl) ;;
    test) packages+=(libgtest-dev g++-multilib libbenchmark-dev help2man man-db chromium curl lld xxhash) ;;
    bench) packages+=(libbenchmark-dev libopencv-stitching-dev) ;;
    package) packages+=(dpkg-dev file help2man lintian) ;;
    *) echo "install-deps: unknown need '$need' (build, main, test, bench, package)" >&2; exit 2 ;;
  esac
done

exec bash "$(dirname "$0")/apt-install-missing.sh" "${packages[@]}"
