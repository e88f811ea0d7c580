#!/usr/bin/env bash
# Runs a Windows test program under Wine with a COM port mapped to the pty
# of zarn-pty-bridge, a Linux program started here and ended with it:
#   with_serial_port.sh BRIDGE WINE PROGRAM [ARGS...]
# The program finds the port in ZARN_TEST_COM_PORT (COM21 and up, so the
# device-namespace path of ports above COM9 is used) and the bridge in
# ZARN_TEST_PTY_BRIDGE (127.0.0.1:PORT). Wine maps COMn through the link
# $WINEPREFIX/dosdevices/comn, which it looks up at each open. Without the
# bridge program the test runs as it is, and its serial tests skip.
set -euo pipefail
bridge=$1 wine=$2
shift 2
prefix=${WINEPREFIX:-$HOME/.wine}
if [ ! -x "$bridge" ] || [ ! -d "$prefix/dosdevices" ]; then
  echo "with_serial_port.sh: no bridge or Wine prefix; serial tests will skip" >&2
  exec "$wine" "$@"
fi

# The bridge ends when its standard input closes: with this script, however
# it ends.
coproc BRIDGE { exec "$bridge"; }
bridge_pid=$BRIDGE_PID
read -r -t 10 -u "${BRIDGE[0]}" _ pty
read -r -t 10 -u "${BRIDGE[0]}" _ _ address

# The first free COM number: ln -s fails when another run holds it.
com=""
for n in $(seq 21 99); do
  if ln -s "$pty" "$prefix/dosdevices/com$n" 2>/dev/null; then
    com=$n
    break
  fi
done
cleanup() {
  [ -n "$com" ] && rm -f "$prefix/dosdevices/com$com"
  kill "$bridge_pid" 2>/dev/null || true
  wait "$bridge_pid" 2>/dev/null || true
}
trap cleanup EXIT
[ -n "$com" ] || { echo "with_serial_port.sh: no free COM number" >&2; exit 1; }

ZARN_TEST_COM_PORT=COM$com ZARN_TEST_PTY_BRIDGE=$address "$wine" "$@"
