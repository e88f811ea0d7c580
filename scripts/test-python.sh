#!/usr/bin/env bash
# The zarnreader Python package against a build (default: the release build
# in build/): installs it into a throwaway virtual environment of Debian's
# Python 3, as a user would, and runs its pytest suite.
#   scripts/test-python.sh [BUILD_DIR]
# Offline: the environment sees Debian's setuptools, wheel and pytest
# (--system-site-packages) and pip builds without an isolated environment.
# The installed package carries the build's library and simulator, so the
# suite exercises finding them beside the package.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
python=/usr/bin/python3  # Debian's, whatever else is on PATH

for need in "$build/lib/libZarnReaderAPI.so" "$build/bin/zarn-reader-sim"; do
  if [ ! -e "$need" ]; then
    echo "test-python: $need is missing; build it first:" >&2
    echo "  scripts/build.sh release ZarnReaderAPI zarn-reader-sim" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$python" -m venv --system-site-packages "$work/venv"
# Built from a copy, so the source tree gets no build/ or egg-info.
cp -r python "$work/src"
rm -rf "$work/src/build" "$work/src"/*.egg-info
ZARN_READER_BUILD_DIR="$build" "$work/venv/bin/pip" install --quiet --no-build-isolation \
  --no-index --disable-pip-version-check "$work/src"

unset ZARN_READER_LIB ZARN_READER_SIM
export PYTHONDONTWRITEBYTECODE=1
# From the tests folder: the package is imported from the environment, not
# from the source tree.
cd python/tests
"$work/venv/bin/python" -m pytest -p no:cacheprovider -q -ra --durations=5
