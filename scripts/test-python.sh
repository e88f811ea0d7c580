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
# Straight from the source tree: the build works outside it.
before=$(ls -d python/build python/*.egg-info 2>/dev/null || true)
export ZARN_READER_BUILD_DIR="$build"
"$work/venv/bin/pip" install --no-build-isolation --no-index --disable-pip-version-check \
  ./python >"$work/pip.log" 2>&1 || { cat "$work/pip.log" >&2; exit 1; }
grep "Successfully installed" "$work/pip.log"
after=$(ls -d python/build python/*.egg-info 2>/dev/null || true)
if [ "$after" != "$before" ]; then
  echo "test-python: pip install left build output in python/: $after" >&2
  exit 1
fi

unset ZARN_READER_LIB ZARN_READER_SIM
export PYTHONDONTWRITEBYTECODE=1
# From the tests folder: the package is imported from the environment, not
# from the source tree.
cd python/tests
"$work/venv/bin/python" -m pytest -p no:cacheprovider -q -ra --durations=5
