#!/usr/bin/env bash
# Configures and builds one flavour into its own tree.
#   scripts/build.sh release|asan|tsan [ninja targets... | --label LABEL]
# The gateway (processes, a real broker) is tested in the release flavour only.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
shift || true
# ZARN_WERROR=ON (the test script sets it) makes every warning an error;
# unset, the tree keeps what it was configured with (no needless rebuild).
common=()
[ -n "${ZARN_WERROR:-}" ] && common=(-DZARN_WERROR="$ZARN_WERROR")
case "$flavour" in
  release) dir=build;      args=(-DCMAKE_BUILD_TYPE=Release) ;;
  # -g1: line tables are all a sanitizer's report needs, and the trees
  # build faster without the rest of the debug information.
  asan)    dir=build-asan; args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1" -DCMAKE_C_FLAGS_DEBUG="-g1" -DZARN_SANITIZE=address -DZARN_PRECOMPILE=ON -DZARN_BUILD_DEMO=OFF -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_GATEWAY=OFF) ;;
  # -O1: the race detector needs no more, and the tree builds faster.
  tsan)    dir=build-tsan; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DZARN_SANITIZE=thread -DZARN_BUILD_DEMO=OFF -DZARN_BUILD_BENCH=OFF -DZARN_BUILD_GATEWAY=OFF) ;;
  *) echo "usage: $0 release|asan|tsan [targets... | --label LABEL]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja "${common[@]}" "${args[@]}" >/dev/null
if [ "${1:-}" = "--label" ]; then
  # Only the test suites of one ctest label (and what they depend on).
  # A suite split into parts (NAME.<i>of<N>) is one program.
  mapfile -t targets < <(ctest --test-dir "$dir" -N -L "$2" |
    sed -n 's/^ *Test *#[0-9]*: //p' | sed -E 's/\.[0-9]+of[0-9]+$//' | sort -u)
  set -- "${targets[@]}"
fi
ninja -C "$dir" "$@"
