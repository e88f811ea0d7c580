#!/usr/bin/env bash
# Installs the build tree BUILD into a scratch prefix and checks the package
# the way an integrator uses it:
#   - the files are where the library page (docs/library.md) says (library, both headers, CMake
#     package, pkg-config file, programs, udev rule);
#   - the installed programs carry the run path $ORIGIN/../lib and start
#     without LD_LIBRARY_PATH (zarnctl --sim info);
#   - the page's C example builds with its CMake project
#     (find_package) and with its pkg-config command line, and each build
#     reads tags from the installed simulator;
#   - asking find_package for the next major version fails.
#   package_test.sh BUILD PAGE VERSION
set -euo pipefail
build=$1
readme=$2
version=$3

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "package test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install failed (is the whole tree built?)"; }

libdir=$(cd "$prefix" && dirname "$(find . -name 'libZarnReaderAPI.so' | head -n 1)")
[ "$libdir" != "." ] || fail "libZarnReaderAPI.so not installed"
libdir=${libdir#./}
for f in bin/zarnctl bin/zarn-reader-sim include/ZarnReaderAPI.h include/ZarnReaderAPIVersion.h \
         "$libdir/libZarnReaderAPI.so" "$libdir/pkgconfig/zarnreaderapi.pc" \
         "$libdir/cmake/ZarnReaderAPI/ZarnReaderAPIConfig.cmake" \
         "$libdir/cmake/ZarnReaderAPI/ZarnReaderAPIConfigVersion.cmake" \
         "$libdir/cmake/ZarnReaderAPI/ZarnReaderAPITargets.cmake" \
         lib/udev/rules.d/99-zarn-reader.rules; do
  [ -e "$prefix/$f" ] || fail "$f is not installed"
done
grep -q "#define ZR_API_VERSION_MAJOR ${version%%.*}\$" "$prefix/include/ZarnReaderAPIVersion.h" ||
  fail "ZarnReaderAPIVersion.h does not carry the major version of VERSION ($version)"

# Installed programs: relative run path only, and they start.
unset LD_LIBRARY_PATH
for p in zarnctl zarn-reader-sim ZarnReaderDemo; do
  [ -e "$prefix/bin/$p" ] || continue
  runpath=$(readelf -d "$prefix/bin/$p" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  case "$p:$runpath" in
    zarn-reader-sim:*) ;;  # links no shared library of ours
    *:'$ORIGIN/../'"$libdir") ;;
    *) fail "$p has the run path '$runpath', not \$ORIGIN/../lib" ;;
  esac
done
"$prefix/bin/zarnctl" --sim info >"$work/info.txt" 2>&1 ||
  { cat "$work/info.txt" >&2; fail "the installed zarnctl --sim info failed"; }
grep -q '^serial: *ZRSIM' "$work/info.txt" || fail "zarnctl --sim info printed: $(cat "$work/info.txt")"

# The installed simulator, for the examples to read from.
"$prefix/bin/zarn-reader-sim" --listen 127.0.0.1:0 >"$work/sim.txt" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^listening on ' "$work/sim.txt" && break
  sleep 0.1
done
reader=$(sed -n 's/^listening on //p' "$work/sim.txt")
[ -n "$reader" ] || fail "the installed simulator did not say where it listens: $(cat "$work/sim.txt")"

# The page's fenced blocks: the first ```LANG block after the line that
# contains MARK.
block() {
  awk -v lang="$1" -v mark="$2" '
    index($0, mark) { armed = 1 }
    armed && !inside && $0 == "```" lang { inside = 1; next }
    inside && $0 == "```" { exit }
    inside { print }' "$readme"
}
block c '<!-- example: main.c -->' >"$work/main.c"
block cmake '<!-- example: CMakeLists.txt -->' >"$work/CMakeLists.txt"
pkgline=$(block sh '<!-- example: pkg-config -->' | grep 'pkg-config' | head -n 1)
[ -s "$work/main.c" ] || fail "no C example in $readme"
[ -s "$work/CMakeLists.txt" ] || fail "no CMake example in $readme"
[ -n "$pkgline" ] || fail "no pkg-config command line in $readme"

check_run() {  # what, program
  "$2" "$reader" >"$work/run.txt" 2>&1 || { cat "$work/run.txt" >&2; fail "$1: the example failed"; }
  grep -q '^reader ZRSIM' "$work/run.txt" || fail "$1: no reader line: $(cat "$work/run.txt")"
  grep -Eq '^[0-9A-F]{24} antenna 1' "$work/run.txt" || fail "$1: no tag line: $(cat "$work/run.txt")"
}

# find_package: the page's project, warnings as errors.
mkdir "$work/cm" && cp "$work/main.c" "$work/CMakeLists.txt" "$work/cm/"
cmake -S "$work/cm" -B "$work/cm/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >"$work/cm.log" 2>&1 &&
  cmake --build "$work/cm/build" >>"$work/cm.log" 2>&1 ||
  { cat "$work/cm.log" >&2; fail "the example CMake project does not build against the package"; }
check_run find_package "$(find "$work/cm/build" -maxdepth 1 -type f -executable | head -n 1)"

# pkg-config: the page's command line, warnings as errors.
mkdir "$work/pc" && cp "$work/main.c" "$work/pc/"
cc() { command cc -Wall -Wextra -Werror "$@"; }
export -f cc
(cd "$work/pc" && PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" bash -c "$pkgline") >"$work/pc.log" 2>&1 ||
  { cat "$work/pc.log" >&2; fail "the example pkg-config line does not build: $pkgline"; }
program=$(find "$work/pc" -maxdepth 1 -type f -executable | head -n 1)
[ -n "$program" ] || fail "the pkg-config line built no program: $pkgline"
export LD_LIBRARY_PATH="$prefix/$libdir"  # a plain -L build has no run path
check_run pkg-config "$program"
unset LD_LIBRARY_PATH

# The version file: the next major version is not this one.
mkdir "$work/major"
cat >"$work/major/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(major C)
find_package(ZarnReaderAPI $(( ${version%%.*} + 1 )) QUIET)
if(ZarnReaderAPI_FOUND)
  message(FATAL_ERROR "find_package accepted version \${ZarnReaderAPI_VERSION} for a newer major")
endif()
CMAKE
cmake -S "$work/major" -B "$work/major/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/major.log" 2>&1 ||
  { cat "$work/major.log" >&2; fail "the package version file accepts another major version"; }

echo "package test: installed into a scratch prefix; zarnctl --sim info, find_package and pkg-config builds passed"
