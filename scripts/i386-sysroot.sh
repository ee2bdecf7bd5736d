#!/usr/bin/env bash
# Makes everything the 32-bit (i386) build and its tests need on an x86-64
# Debian 12 machine: the multilib compiler and a private
# i386 sysroot with OpenCV (core, imgproc, imgcodecs, videoio), GoogleTest and
# every shared library the dynamic loader needs to start them.
#
# The i386 packages are downloaded and unpacked with dpkg -x, never installed:
# Debian's OpenCV development packages cannot be installed for two
# architectures at once, and installing the i386 ones would remove the amd64
# ones the normal build needs. Only the libraries that the loader really asks
# for are fetched (the ELF NEEDED entries, followed package by package), not
# apt's whole dependency closure with its data, fonts and tools.
#
# Usage: scripts/i386-sysroot.sh [SYSROOT]
#   SYSROOT defaults to $RIG_I386_SYSROOT or build-i386/sysroot. A finished
#   sysroot is left as it is; downloaded packages are kept in SYSROOT-debs.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sysroot=${1:-${RIG_I386_SYSROOT:-$root/build-i386/sysroot}}
mkdir -p "$sysroot"
sysroot=$(cd "$sysroot" && pwd)
debs=$sysroot-debs
stamp=$sysroot/.rig-sysroot-complete

bash "$root/scripts/apt-install-missing.sh" g++-multilib binutils


sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
if ! apt-cache show libopencv-core406:i386 >/dev/null 2>&1; then
  "${sudo_cmd[@]}" apt-get update -qq
fi

# Headers, link names and static GoogleTest: taken as they are, without their
# dependencies (those are development packages for the host's architecture).
# nlohmann-json3-dev is header-only and the same on every architecture.
dev_packages=(libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev libgtest-dev
  nlohmann-json3-dev libmicrohttpd-dev libxxhash-dev)
# What the programs and tests load at run time; their libraries' own needs
# are followed below.
runtime_packages=(libc6 libgcc-s1 libstdc++6
  libopencv-core406 libopencv-imgproc406 libopencv-imgcodecs406 libopencv-videoio406 libmicrohttpd12 libxxhash0)

# A sysroot made for these same packages is left as it is; one made for
# fewer (an older checkout) gets what is missing.
wanted_list="${dev_packages[*]} ${runtime_packages[*]}"
if [[ -e $stamp && $(<"$stamp") == "$wanted_list" ]]; then
  echo "i386 sysroot ready: $sysroot"
  exit 0
fi

mkdir -p "$debs/lists"
lib_dirs=("$sysroot/lib/i386-linux-gnu" "$sysroot/usr/lib/i386-linux-gnu" "$sysroot/usr/lib")

fetch() { # PACKAGE... : downloads and unpacks those not fetched yet
  local wanted=() p
  for p in "$@"; do
    [[ -e $debs/lists/$p.list ]] || wanted+=("$p:i386")
  done
  ((${#wanted[@]})) || return 0
  # Only real packages: a name in a dependency may be a virtual one, which
  # is then marked as done with an empty file list.
  local real
  real=$(apt-cache show --no-all-versions "${wanted[@]}" 2>/dev/null | sed -n 's/^Package: \(.*\)/\1:i386/p' | sort -u)
  for p in "${wanted[@]}"; do
    grep -qx -- "$p" <<<"$real" || : >"$debs/lists/${p%:i386}.list"
  done
  [[ -n $real ]] || return 0
  mapfile -t wanted <<<"$real"
  # apt's download user may not reach the build tree; downloading as the
  # caller is fine for packages that are only unpacked.
  (cd "$debs" && apt-get download -q "${wanted[@]}" 2>&1 >/dev/null | grep -v 'unsandboxed' >&2 || true)
  for p in "${wanted[@]}"; do
    p=${p%:i386}
    local deb
    deb=$(ls "$debs/${p}_"*_i386.deb 2>/dev/null | head -n1)
    [[ -n $deb ]] || deb=$(ls "$debs/${p}_"*_all.deb | head -n1)
    dpkg -x "$deb" "$sysroot"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$debs/lists/$p.list"
  done
}

# The package a sysroot file came from.
owner() {
  local file=${1#"$sysroot"}
  grep -lx -- "$file" "$debs"/lists/*.list | head -n1 | xargs -r basename | sed 's/\.list$//'
}

# Looks up the direct dependencies of the given packages in one apt-cache
# call (each call reads apt's whole cache) and keeps them per package: every
# real alternative (a virtual one always follows a real first choice).
cache_dependencies() {
  local uncached=() p
  for p in "$@"; do [[ -e $debs/depends/$p ]] || uncached+=("$p:i386"); done
  ((${#uncached[@]})) || return 0
  mkdir -p "$debs/depends"
  apt-cache depends --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
    --no-enhances "${uncached[@]}" | awk -v dir="$debs/depends" '
      /^[^ ]/ { name = $1; sub(/:i386$/, "", name); file = dir "/" name; printf "" > file; next }
      /^ *\|?(Pre)?Depends:/ { keep($2); next }
      function keep(dep) { gsub(/[<>]/, "", dep); sub(/:i386$/, "", dep); if (dep !~ /[:]|[.]so/) print dep >> file }'
}

direct_dependencies() { sort -u "$debs/depends/$1"; }

# libavcodec.so.59 -> libavcodec59, libopenjp2.so.7 -> libopenjp2-7,
# libgcc_s.so.1 -> libgcc-s1: Debian's naming of library packages.
package_for_soname() {
  local soname=$1 stem version
  case $soname in
    libz.so.*) echo zlib1g; return ;;
    libcrypto.so.* | libssl.so.*) echo "libssl${soname##*.so.}"; return ;;
    libOpenCL.so.*) echo ocl-icd-libopencl1; return ;;
  esac
  stem=${soname%%.so*}
  version=${soname#*.so.}
  version=${version%%.*}
  stem=$(tr '_' '-' <<<"$stem" | tr '[:upper:]' '[:lower:]')
  if [[ $stem =~ [0-9]$ ]]; then echo "$stem-$version"; else echo "$stem$version"; fi
}

squash() { tr -cd '[:alnum:]\n' | tr '[:upper:]' '[:lower:]'; }

# The host's own copies of the libraries tell which package holds a soname:
# the host's OpenCV is installed for the native build, with the same
# libraries under the same package names as the i386 ones. One line per
# library: SONAME PACKAGE.
host_sonames=$debs/host-sonames
map_host_sonames() {
  grep -H -E '/lib/([^/]*-linux-gnu/)?[^/]*\.so(\.[0-9.]*)?$' /var/lib/dpkg/info/*.list 2>/dev/null |
    sed -E 's|^.*/info/([^:/]*)(:[a-z0-9]*)?\.list:.*/([^/]*)$|\3 \1|' | sort -u >"$host_sonames" || true
}

# Chooses the package that provides SONAME to FILE: the one that holds it on
# the host, else the dependency of FILE's package named after it, else all
# library dependencies of FILE's package when the name tells nothing.
providers() {
  local file=$1 soname=$2 holder candidates guess stem
  guess=$(awk -v s="$soname" '$1 == s { print $2; exit }' "$host_sonames")
  if [[ -n $guess ]]; then
    echo "$guess"
    return
  fi
  holder=$(owner "$file")
  candidates=$(direct_dependencies "$holder")
  guess=$(package_for_soname "$soname")
  if grep -qx -- "$guess" <<<"$candidates"; then
    echo "$guess"
    return
  fi
  stem=$(squash <<<"${soname%%.so*}")
  local c
  for c in $candidates; do
    if [[ $(squash <<<"$c") == "$stem"* ]]; then
      echo "$c"
      return
    fi
  done
  echo "   $soname of $holder: no package by that name, taking all its library dependencies" >&2
  grep -E '^lib' <<<"$candidates" | grep -Ev -- '-(data|common|bin|dev|doc)$' || true
}

# blas and lapack are found through alternatives, which dpkg -x does not make.
alternative_links() {
  local dir=$sysroot/usr/lib/i386-linux-gnu name
  for name in libblas.so.3:blas liblapack.so.3:lapack; do
    local lib=${name%%:*} sub=${name##*:}
    if [[ -e $dir/$sub/$lib && ! -e $dir/$lib ]]; then
      ln -s "$sub/$lib" "$dir/$lib"
    fi
  done
}

# The shared libraries of the sysroot, without the C library's character set
# converters (they find each other in their own directory).
libraries() { find "${lib_dirs[@]}" -path '*/gconv' -prune -o -type f -name '*.so*' "$@"; }

present() { # SONAME
  local d
  for d in "${lib_dirs[@]}"; do
    [[ -e $d/$1 ]] && return 0
  done
  return 1
}

started=$SECONDS
echo "== i386 sysroot: downloading into $debs, unpacking into $sysroot"
map_host_sonames
fetch "${dev_packages[@]}" "${runtime_packages[@]}"
for round in $(seq 1 30); do
  alternative_links
  # Every library the loader would not find, with the file that asks for it.
  needs=$(while IFS= read -r -d '' file; do
    readelf -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
      while read -r soname; do present "$soname" || echo "$file $soname"; done
  done < <(libraries -print0))
  [[ -n $needs ]] || break
  declare -A holders=()
  while read -r file soname; do holders[$(owner "$file")]=1; done <<<"$needs"
  cache_dependencies "${!holders[@]}"
  unset holders
  declare -A wanted=()
  while read -r file soname; do
    for p in $(providers "$file" "$soname"); do wanted[$p]=1; done
  done <<<"$needs"
  new=()
  for p in "${!wanted[@]}"; do [[ -e $debs/lists/$p.list ]] || new+=("$p"); done
  unset wanted
  ((${#new[@]})) || break
  echo "   round $round: ${new[*]}"
  fetch "${new[@]}"
done

# Anything the loader would still miss is an error here rather than a
# failure to start under the emulator later.
missing=$(libraries -exec readelf -d {} + 2>/dev/null |
  sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort -u | while read -r s; do present "$s" || echo "$s"; done)
if [[ -n $missing ]]; then
  echo "i386 sysroot: libraries not found: $missing" >&2
  exit 1
fi

# Without its own loader cache the emulated loader would read the host's.
mkdir -p "$sysroot/etc"
echo 'include /etc/ld.so.conf.d/*.conf' >"$sysroot/etc/ld.so.conf"
ldconfig -r "$sysroot"

echo "$wanted_list" >"$stamp"
echo "i386 sysroot ready: $sysroot ($(ls "$debs"/*.deb | wc -l) packages," \
  "$(du -sh "$debs" | cut -f1) downloaded, $(du -sh "$sysroot" | cut -f1) unpacked, $((SECONDS - started)) s)"
