#!/usr/bin/env bash
# The main job: builds what is needed, starts the built-in reader simulator
# and shows tags streaming - in the desktop demo when a display is there,
# otherwise with the command-line tool for ten seconds.
#   scripts/run.sh --gateway [SECONDS]   mosquitto, three simulated readers,
#   zarn-gateway and a subscriber printing the tag events (default 20 s;
#   Ctrl-C stops earlier).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

if [ "${1:-}" = "--gateway" ]; then
  exec scripts/run-gateway.sh "${2:-20}"
fi

# The first build takes minutes: its progress goes to standard error, so
# that a pipe from this script carries only the tags (zarnctl ends a piped
# run with its summary on standard error).
echo "run.sh: building (the first build takes a few minutes)" >&2
scripts/build.sh release >&2

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/bin/ZarnReaderDemo ]; then
  exec build/bin/ZarnReaderDemo --sim --read "$@"
fi
exec build/bin/zarnctl --sim inventory --mode continuous --duration 10 "$@"
