#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang 14, AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs each for a fixed number of inputs,
# starting from its seed corpus, so that a regression that crashes one is
# caught. New inputs go to a scratch folder; the checked-in seeds stay as
# they are. Fails on the first crash, sanitizer report or broken invariant.
#   scripts/fuzz-smoke.sh [build | test] [runs per target, default 20000]
# "build" only builds; "test" only runs what is built (scripts/test.sh builds
# beside the other stages' tests).
set -euo pipefail
cd "$(dirname "$0")/.."
step=all
case "${1:-}" in
  build) step=build; shift ;;
  test) step=run; shift ;;
esac
runs=${1:-20000}
dir=build-fuzz

if [ "$step" != run ]; then
  cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_BUILD_FUZZ=ON \
    -DZARN_BUILD_TESTS=OFF -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_CLI=OFF -DZARN_BUILD_DEMO=OFF \
    >/dev/null
  ninja -C "$dir" fuzz >/dev/null
fi
if [ "$step" = build ]; then exit 0; fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS=abort_on_error=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in fuzz_extract fuzz_epc_report fuzz_6b_report fuzz_replies fuzz_hex \
              fuzz_match_text fuzz_tcp_string fuzz_serial_string fuzz_epc_decode; do
  if [ ! -x "$dir/bin/$target" ]; then
    echo "fuzz-smoke: $target not built here, skipped"
    continue
  fi
  extra=()
  # fuzz_extract keeps its connections across inputs, so the per-input leak
  # check would flag their buffers; leaks are still checked at exit.
  [ "$target" = fuzz_extract ] && extra=(-detect_leaks=0)
  mkdir -p "$scratch/$target"
  log="$scratch/$target.log"
  if ! "$dir/bin/$target" "$scratch/$target" "fuzz/corpus/$target" -runs="$runs" \
       -artifact_prefix="$scratch/$target-" -print_final_stats=1 "${extra[@]}" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    for artifact in "$scratch/$target"-*; do
      [ -e "$artifact" ] && cp "$artifact" "$dir/" && echo "input kept: $dir/$(basename "$artifact")" >&2
    done
    echo "fuzz-smoke: $target FAILED" >&2
    exit 1
  fi
  echo "fuzz-smoke: $target ok ($(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1), $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$log")s)"
done
