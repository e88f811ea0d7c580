#!/usr/bin/env bash
# The main job: shows tags streaming from a reader. Without options it
# starts the built-in reader simulator, in the desktop demo when a display
# is there, otherwise with the command-line tool for ten seconds.
#   scripts/run.sh [-c CONNECTION] [--serial | --usb] [--duration SECONDS]
#                  [zarnctl inventory options ...]
#     -c 192.168.1.116:9090   a real reader (a host name, or PORT:BAUD of a
#                             serial line, as zarnctl -c takes)
#     --duration SECONDS      how long to read (default 10; 0 = until Ctrl-C)
#     anything else goes to `zarnctl inventory` (--antennas 1-4, --read tid,
#     --format csv, --reconnect ...); with an option or a reader named, the
#     command-line tool runs even when there is a display.
#   scripts/run.sh --gateway [SECONDS]   mosquitto, three simulated readers,
#   zarn-gateway and a subscriber printing the tag events (default 20 s;
#   Ctrl-C stops earlier).
# ZARN_BUILD_DIR names another build tree than build/ (the tests use it).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--gateway" ]; then
  scripts/setup.sh
  exec scripts/run-gateway.sh "${2:-20}"
fi

usage() { sed -n '2,17s/^# \{0,1\}//p' "$0"; }
need_value() {
  if [ "$2" -lt 2 ]; then
    echo "run.sh: $1 needs a value (scripts/run.sh --help)" >&2
    exit 2
  fi
}

globals=() inventory=() duration=10
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    -c | --connect) need_value "$1" $#; globals+=(-c "$2"); shift 2 ;;
    -c?*) globals+=(-c "${1#-c}"); shift ;;
    --connect=*) globals+=(-c "${1#--connect=}"); shift ;;
    --serial | --usb) globals+=("$1"); shift ;;
    --duration) need_value "$1" $#; duration=$2; shift 2 ;;
    --duration=*) duration=${1#--duration=}; shift ;;
    *) inventory+=("$1"); shift ;;
  esac
done
[ ${#globals[@]} -eq 0 ] && globals=(--sim)

build=${ZARN_BUILD_DIR:-build}
demo=""
if [ "${globals[*]}" = "--sim" ] && [ ${#inventory[@]} -eq 0 ] && [ "$duration" = 10 ] &&
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  demo=yes
fi
# A configuration without Qt has no demo target.
if [ -n "$demo" ] && [ -f "$build/build.ninja" ] &&
  ! ninja -C "$build" -t query ZarnReaderDemo >/dev/null 2>&1; then
  demo=""
fi
targets=(zarnctl)
[ -n "$demo" ] && targets+=(ZarnReaderDemo)

# Build only when something is out of date (a dry run of ninja says so in
# a few milliseconds). Progress goes to standard error, so that a pipe from
# this script carries only the tags.
if [ ! -f "$build/build.ninja" ] ||
  ! ninja -C "$build" -n "${targets[@]}" 2>/dev/null | grep -q '^ninja: no work to do'; then
  scripts/setup.sh >&2
  if [ -f "$build/build.ninja" ]; then
    echo "run.sh: building ${targets[*]}" >&2
  else
    echo "run.sh: building (the first build takes a few minutes)" >&2
  fi
  if [ "$build" = build ]; then
    # A demo the configuration left out (no Qt) is not asked for.
    scripts/build.sh release zarnctl >&2
    # The first configuration tells whether the demo is there.
    if [ -n "$demo" ] && ninja -C build -t query ZarnReaderDemo >/dev/null 2>&1; then
      ninja -C build ZarnReaderDemo >&2
    fi
  else
    ninja -C "$build" "${targets[@]}" >&2
  fi
fi

if [ -n "$demo" ] && [ -x "$build/bin/ZarnReaderDemo" ]; then
  exec "$build/bin/ZarnReaderDemo" --sim --read
fi
exec "$build/bin/zarnctl" "${globals[@]}" inventory --mode continuous --duration "$duration" \
  "${inventory[@]}"
