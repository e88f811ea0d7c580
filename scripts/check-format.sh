#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what
# clang-format 14 (the version scripts/setup.sh installs) makes of it with
# the checked-in .clang-format. `scripts/check-format.sh --fix` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-14
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${files[@]}"
  exit 0
fi
# One run over every file; each place that differs is reported as
# "FILE:LINE:COL: error: ... [-Wclang-format-violations]", from which the
# file names are taken. A failure without such lines (a broken
# .clang-format, say) is clang-format's own; it repeats for every file, so
# each line is shown once.
if ! report=$("$format" --dry-run --Werror "${files[@]}" 2>&1); then
  drift=$(printf '%s\n' "$report" |
    sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*\[-Wclang-format-violations\]$/  \1/p' | sort -u)
  if [ -z "$drift" ]; then
    echo "check-format: $format failed:" >&2
    printf '%s\n' "$report" | awk '!seen[$0]++' >&2
  else
    echo "check-format: these files differ from clang-format's layout (scripts/check-format.sh --fix):" >&2
    printf '%s\n' "$drift" >&2
  fi
  exit 1
fi
echo "check-format: ${#files[@]} files as clang-format lays them out"
