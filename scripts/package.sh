#!/usr/bin/env bash
# Makes the Debian packages of the programs and the stand-in library from
# Release builds without tests or benchmarks:
#   build-package/rig-tools_<version>_amd64.deb
#   build-package-i386/rig-tools_<version>_i386.deb   (with --i386)
# <version> is project()'s VERSION in CMakeLists.txt, the one place of the
# version. The i386 package is cross-built against the sysroot of
# scripts/i386-sysroot.sh, its manual pages made by its own programs, run
# on the kernel with the sysroot's loader (under qemu-i386 only where the
# kernel runs no 32-bit program: scripts/i386-run-mode.sh). Each package's
# Depends is checked against the libraries its programs and its stand-in
# load: every one must come with the package or from a package it depends
# on; the i386 package's must also name the versions that dpkg-shlibdeps
# gave the amd64 one (but for the C library's, whose symbol versions differ
# by architecture). Then lintian checks each package: any error or warning
# it reports fails the script.
#
# Usage: scripts/package.sh [--i386]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

i386=0
if [[ ${1:-} == --i386 ]]; then
  i386=1
elif [[ -n ${1:-} ]]; then
  echo "package: unknown argument '$1' (only --i386)" >&2
  exit 2
fi

bash scripts/install-deps.sh package

version=$(sed -n 's/^project(rig_tools VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [[ -z $version ]]; then
  echo "package: no VERSION in project() of CMakeLists.txt" >&2
  exit 1
fi

# The package that holds a library of the given multiarch directory, from
# dpkg's file lists: the host's, or those of the i386 sysroot.
package_of() { # LIST_DIR TRIPLET SONAME
  local hit
  hit=$(grep -lxF -e "/lib/$2/$3" -e "/usr/lib/$2/$3" "$1"/*.list 2>/dev/null | head -n1) || true
  if [[ -n $hit ]]; then
    basename "$hit" .list | sed 's/:[a-z0-9]*$//'
  fi
}

# Fails when a library that the package's files need is neither in the
# package nor in a package named in its Depends.
check_depends() { # DEB LIST_DIR TRIPLET
  local deb=$1 lists=$2 triplet=$3 unpacked depends soname owner bad=0
  unpacked=$(mktemp -d)
  trap 'rm -rf "$unpacked"' RETURN
  dpkg-deb -x "$deb" "$unpacked"
  depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/(.*)//; s/ //g')
  for soname in $(find "$unpacked" -type f -exec sh -c 'file -b "$1" | grep -q ELF' _ {} \; -print |
    xargs readelf -d 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u); do
    if [[ -n $(find "$unpacked" -name "$soname" -print -quit) ]]; then
      continue
    fi
    owner=$(package_of "$lists" "$triplet" "$soname")
    if [[ -z $owner ]] || ! grep -qx -- "$owner" <<<"$depends"; then
      echo "package: $(basename "$deb"): $soname (from ${owner:-no known package}) is not in Depends" >&2
      bad=1
    fi
  done
  ((bad == 0)) || return 1
  echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
}

# Fails when the second package names another version of a library package
# than the first does (libc6 aside: its symbols have versions of their own
# on each architecture).
check_same_versions() { # AMD64_DEB I386_DEB
  local amd64 i386
  amd64=$(dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -v '^libc6 ' | sort)
  i386=$(dpkg-deb -f "$2" Depends | tr ',' '\n' | sed 's/^ *//' | grep -v '^libc6 ' | sort)
  if [[ $amd64 != "$i386" ]]; then
    echo "package: the i386 package's Depends differs from what dpkg-shlibdeps gave the amd64 one:" >&2
    diff <(echo "$amd64") <(echo "$i386") >&2 || true
    return 1
  fi
  echo "$(basename "$2"): Depends names the versions of $(basename "$1"), libc6 aside"
}

make_package() { # BUILD_DIR [CMAKE ARGS...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DRIG_TOOLS_TESTS=OFF -DRIG_TOOLS_BENCH=OFF \
    -DRIG_TOOLS_SANITIZE=OFF -DRIG_TOOLS_MAN_PAGES=ON "$@"
  cmake --build "$dir" -j"$(nproc)"
  rm -f "$dir"/rig-tools_*.deb
  (cd "$dir" && cpack -G DEB)
}

# Debian's package checker: its errors and warnings fail the package (an
# override needs a reason in debian/lintian-overrides and a tag that cannot
# apply here).
check_lintian() { # DEB
  local report
  report=$(lintian --fail-on none --tag-display-limit 0 "$1" 2>&1)
  if [[ -n $report ]]; then
    echo "$report"
  fi
  if grep -Eq '^[EW]: ' <<<"$report"; then
    echo "package: lintian reports errors or warnings on $(basename "$1")" >&2
    return 1
  fi
  echo "$(basename "$1"): lintian reports no error and no warning"
}

make_package build-package -DRIG_TOOLS_PRIVATE_LIBDIR=lib/x86_64-linux-gnu/rig_tools
amd64_deb=build-package/rig-tools_${version}_amd64.deb
check_depends "$amd64_deb" /var/lib/dpkg/info x86_64-linux-gnu
check_lintian "$amd64_deb"

if ((i386)); then
  sysroot=${RIG_I386_SYSROOT:-$root/build-i386/sysroot}
  bash scripts/i386-sysroot.sh "$sysroot"
  sysroot=$(cd "$sysroot" && pwd)
  mode=$(bash scripts/i386-run-mode.sh "$sysroot")
  [[ $mode == qemu ]] && bash scripts/apt-install-missing.sh qemu-user
  echo "package: the i386 programs run ${mode/native/natively} for their manual pages"
  make_package build-package-i386 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i386.cmake" \
    -DRIG_I386_SYSROOT="$sysroot" -DRIG_I386_RUN="$mode" -DRIG_TOOLS_PRIVATE_LIBDIR=lib/i386-linux-gnu/rig_tools
  i386_deb=build-package-i386/rig-tools_${version}_i386.deb
  check_depends "$i386_deb" "$sysroot-debs/lists" i386-linux-gnu
  check_same_versions "$amd64_deb" "$i386_deb"
  check_lintian "$i386_deb"
fi
