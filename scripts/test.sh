#!/usr/bin/env bash
# The whole test run: installs what is missing, then builds and tests three
# ways - release (and the Python package against it), AddressSanitizer +
# UndefinedBehaviorSanitizer, and ThreadSanitizer (threaded suites) - then
# the Windows build under Wine, the 32-bit code under qemu-i386, and fails
# on any failure or report.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

jobs=$(nproc)
export ZARN_WERROR=ON
export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=offscreen
# Any sanitizer report fails the run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# Each stage says how long it took, so a slow one shows in the CI log.
stage() {
  [ -n "${stage_name:-}" ] && echo "-- $stage_name: $((SECONDS - stage_start)) s"
  stage_name=$1
  stage_start=$SECONDS
  [ -n "$1" ] && echo "== $1"
  return 0
}

stage "formatting"
scripts/check-format.sh

stage "release build and tests"
scripts/build.sh release
ctest --test-dir build -j"$jobs" --timeout 600

stage "Python package (zarnreader) against the release build"
scripts/test-python.sh build

stage "C# binding under Mono against the release build"
scripts/test-csharp.sh build

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
scripts/build.sh asan
ctest --test-dir build-asan -j"$jobs" --timeout 900

stage "ThreadSanitizer (threaded suites, three times each)"
scripts/build.sh tsan --label threaded
# ThreadSanitizer needs the classic address-space layout on kernels with
# high mmap randomisation. A race shows only now and then: each threaded
# suite runs three times, stopping at its first failure.
setarch "$(uname -m)" -R ctest --test-dir build-tsan -L threaded -j"$jobs" --timeout 900 \
  --repeat until-fail:3

if [ -x scripts/fuzz-smoke.sh ]; then
  stage "fuzz targets (fixed number of inputs each)"
  scripts/fuzz-smoke.sh
fi

stage "Windows: both DLLs cross-built, the tests under Wine"
scripts/test-windows.sh

stage "Windows demo: scripted run, refusal and self-test under Wine and Xvfb"
scripts/test-windows-demo.sh

stage "Windows SDK: zip and installer, installed, run and uninstalled under Wine"
scripts/package-windows.sh

stage "32-bit: i686 Linux suites under qemu-i386, default and stdcall conventions"
scripts/test-i386.sh
stage ""
echo "== all test runs passed in $SECONDS s"
