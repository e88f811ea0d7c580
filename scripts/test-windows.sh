#!/usr/bin/env bash
# The Windows stage: builds the library for Windows from the same sources
# with mingw-w64 and runs its tests under 64-bit Wine, headless.
#   build-win64/  x86_64: ZarnReaderAPI.dll, zarnctl.exe, zarn-reader-sim.exe,
#                 ZarnReaderDemo.exe and the test suites, run by ctest
#                 through Wine (the demo: scripts/test-windows-demo.sh)
#   build-win32/  i686: the __stdcall ZarnReaderAPI.dll and its import
#                 library, checked by objdump (32-bit code is not run
#                 here), and ZarnReaderDemo.exe
# hidapi's Windows backend comes from Debian's source package, fetched
# into build-windeps/. The Wine prefix is made afresh in build-win64/ each
# run. The serial tests and the smoke run use the Linux simulator and
# zarn-pty-bridge of the release build (build/), built here if missing.
#   scripts/test-windows.sh [build | test]   (default: both)
# scripts/test.sh builds beside the other stages' tests, and tests later.
set -euo pipefail
cd "$(dirname "$0")/.."
step=${1:-all}
case "$step" in
  all | build | test) ;;
  *) echo "usage: $0 [build | test]" >&2; exit 2 ;;
esac
scripts/setup.sh windows
root=$PWD

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DZARN_BUILD_BENCH=OFF
        -DZARN_HIDAPI_SOURCE_DIR="$root/build-windeps/hidapi")
[ -n "${ZARN_WERROR:-}" ] && common+=(-DZARN_WERROR="$ZARN_WERROR")

build() {
  echo "== Linux programs the Windows tests run beside them"
  # Configuring build/ again while its tests run beside (scripts/test.sh)
  # would rewrite their lists under them: built already, it is left alone.
  if [ ! -x build/bin/zarn-reader-sim ] || [ ! -x build/bin/zarn-pty-bridge ] ||
    [ "$step" = all ]; then
    scripts/build.sh release zarn-reader-sim zarn-pty-bridge
  fi

  if [ ! -f build-windeps/hidapi/windows/hid.c ]; then
    echo "== hidapi's sources (apt-get source hidapi)"
    rm -rf build-windeps
    mkdir -p build-windeps
    (cd build-windeps && apt-get source -qq hidapi >/dev/null 2>&1)
    mv build-windeps/hidapi-*/ build-windeps/hidapi
  fi

  echo "== x86_64: DLL, programs and test suites"
  cmake -S . -B build-win64 "${common[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DZARN_HOST_BIN_DIR="$root/build/bin" >/dev/null
  ninja -C build-win64

  echo "== i686: the __stdcall DLL, its import library, a client and the demo"
  cmake -S . -B build-win32 "${common[@]}" -DZARN_BUILD_CLI=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake" >/dev/null
  ninja -C build-win32 ZarnReaderAPI zarn_stdcall_client ZarnReaderDemo
}

run_tests() {
  echo "== tests under Wine"
  export WINEPREFIX="$root/build-win64/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  rm -rf "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1
  status=0
  ctest --test-dir build-win32 --output-on-failure || status=1
  ctest --test-dir build-win64 --output-on-failure -j"$(nproc)" --timeout 600 || status=1
  # The prefix's wineserver, which would otherwise linger a few seconds.
  wineserver -k || true
  return $status
}

# Not in an && list: there, a failing command would not stop the function.
if [ "$step" != test ]; then build; fi
if [ "$step" != build ]; then run_tests; fi
