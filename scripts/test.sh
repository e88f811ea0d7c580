#!/usr/bin/env bash
# The whole test run: installs what is missing, then builds and tests three
# ways - release (and the Python package and the C# binding against it),
# AddressSanitizer + UndefinedBehaviorSanitizer, and ThreadSanitizer
# (threaded suites) - then the fuzz targets, the Windows build under Wine
# and the 32-bit code under qemu-i386, and fails on any failure or report.
#
# The trees are built one after another by a builder in the background, at
# the lowest CPU priority, while the tests of the trees built before run in
# the foreground: the tests mostly wait on readers, processes and timers,
# and the builder takes the time they leave, without slowing them. Each
# test stage waits for its tree. The builder's output is in
# build-logs/<tree>.log, and shown when a build fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
logs=$PWD/build-logs
export ZARN_WERROR=ON

# The trees in the order their tests want them, and how each is built.
build_tree() {
  case "$1" in
    release) scripts/build.sh release ;;
    tsan) scripts/build.sh tsan --label threaded ;;
    asan) scripts/build.sh asan ;;
    fuzz) scripts/fuzz-smoke.sh build ;;
    windows) scripts/test-windows.sh build ;;
    i386) scripts/test-i386.sh build ;;
  esac
}
trees=(release tsan asan fuzz windows i386)

if [ "${1:-}" = "--builder" ]; then
  # Each tree's outcome is written whole ("ok SECONDS" or "failed
  # SECONDS"); the first failure ends the builder.
  for tree in "${trees[@]}"; do
    start=$SECONDS
    if build_tree "$tree" >"$logs/$tree.log" 2>&1; then outcome=ok; else outcome=failed; fi
    echo "$outcome $((SECONDS - start))" >"$logs/$tree.outcome.tmp"
    mv "$logs/$tree.outcome.tmp" "$logs/$tree.outcome"
    [ "$outcome" = ok ] || exit 1
  done
  exit 0
fi

# Every install first, before anything runs beside: the package manager
# takes one caller at a time.
scripts/setup.sh
scripts/setup.sh windows
scripts/setup.sh i386
scripts/setup.sh sdk

export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=offscreen
# Any sanitizer report fails the run.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
# The suites spend most of their time waiting: twice as many as there are
# cores run at once.
test_jobs=$((jobs * 2))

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

rm -rf "$logs"
mkdir -p "$logs"
# A session of its own, so that its whole process group (ninja, compilers)
# can be ended with it.
setsid nice -n 19 "$0" --builder &
builder=$!
end_builder() { kill -- -"$builder" 2>/dev/null || true; }
trap end_builder EXIT
trap 'exit 130' INT TERM HUP  # through the EXIT trap: the builder ends too

# Waits for one tree; says how long its build took, or shows why it failed.
# Bounded: a build that neither ends nor fails in an hour is reported.
built() {
  local tree=$1 waited=0
  while [ ! -f "$logs/$tree.outcome" ]; do
    if ! kill -0 "$builder" 2>/dev/null && [ ! -f "$logs/$tree.outcome" ]; then
      echo "test: the builder ended before building $tree (log: $logs/)" >&2
      return 1
    fi
    if [ $waited -ge 3600 ]; then
      echo "test: no outcome of the $tree build after an hour (log: $logs/$tree.log)" >&2
      return 1
    fi
    sleep 1
    waited=$((waited + 1))
  done
  local outcome seconds
  read -r outcome seconds <"$logs/$tree.outcome"
  if [ "$outcome" != ok ]; then
    tail -n 200 "$logs/$tree.log" >&2
    echo "test: the $tree build failed (whole log: $logs/$tree.log)" >&2
    return 1
  fi
  echo "   ($tree built in $seconds s, waited $waited s for it; log: build-logs/$tree.log)"
}

stage "release build and tests"
built release
ctest --test-dir build -j"$test_jobs" --timeout 600

stage "Python package (zarnreader) against the release build"
scripts/test-python.sh build

stage "C# binding under Mono against the release build"
scripts/test-csharp.sh build

stage "ThreadSanitizer (threaded suites, three times each)"
built tsan
# ThreadSanitizer needs the classic address-space layout on kernels with
# high mmap randomisation. A race shows only now and then: each threaded
# suite runs three times, stopping at its first failure.
setarch "$(uname -m)" -R ctest --test-dir build-tsan -L threaded -j"$test_jobs" --timeout 900 \
  --repeat until-fail:3

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
built asan
ctest --test-dir build-asan -j"$test_jobs" --timeout 900

stage "fuzz targets (fixed number of inputs each)"
built fuzz
scripts/fuzz-smoke.sh test

stage "Windows: both DLLs cross-built, the tests under Wine"
built windows
scripts/test-windows.sh test

stage "Windows demo: scripted run, refusal and self-test under Wine and Xvfb"
scripts/test-windows-demo.sh

stage "Windows SDK: zip and installer, installed, run and uninstalled under Wine"
scripts/package-windows.sh

stage "32-bit: i686 Linux suites under qemu-i386, default and stdcall conventions"
built i386
scripts/test-i386.sh test
stage ""
wait "$builder"
echo "== all test runs passed in $SECONDS s"
