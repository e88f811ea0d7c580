#!/usr/bin/env bash
# The C# binding (bindings/csharp/) against a Linux build (default: the
# release build in build/), with Debian's Mono: compiles ZarnReader.dll and
# its test program into BUILD_DIR/csharp/, prints the C compiler's record
# layouts for the test to compare, and runs the cases against
# libZarnReaderAPI.so and zarn-reader-sim.
#   scripts/test-csharp.sh [BUILD_DIR] [case ...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh sdk
build=$(cd "${1:-build}" && pwd)
shift || true

for need in "$build/lib/libZarnReaderAPI.so" "$build/bin/zarn-reader-sim"; do
  if [ ! -e "$need" ]; then
    echo "test-csharp: $need is missing; build it first:" >&2
    echo "  scripts/build.sh release ZarnReaderAPI zarn-reader-sim" >&2
    exit 1
  fi
done

out=$build/csharp
mkdir -p "$out"
mcs -target:library -warnaserror+ -out:"$out/ZarnReader.dll" bindings/csharp/ZarnReader/*.cs
mcs -target:exe -warnaserror+ -r:"$out/ZarnReader.dll" -out:"$out/ReaderTest.exe" \
  bindings/csharp/tests/*.cs
cc -std=c11 -Wall -Wextra -Werror -Iinclude -I"$build/generated" \
  bindings/csharp/tests/RecordLayout.c -o "$out/record-layout"
"$out/record-layout" >"$out/record-layout.txt"

# Mono finds libZarnReaderAPI.so through the loader's path.
cd "$out"
LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
  mono --debug ReaderTest.exe "$build/bin/zarn-reader-sim" record-layout.txt "$@"
