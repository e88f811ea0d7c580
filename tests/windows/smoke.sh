#!/usr/bin/env bash
# The smoke run: the Linux simulator (started here, ended with this script)
# serves TCP and a pty; the Windows smoke program runs under Wine against
# it over TCP, then over a COM port that Wine maps to the pty.
#   smoke.sh SIMULATOR WINE SMOKE_PROGRAM
set -euo pipefail
sim=$1 wine=$2 smoke=$3
prefix=${WINEPREFIX:-$HOME/.wine}
serial=ZRWINE0000042
[ -x "$sim" ] || { echo "smoke.sh: no Linux simulator at $sim (ZARN_HOST_BIN_DIR)" >&2; exit 1; }

coproc SIM { exec "$sim" --listen 127.0.0.1:0 --pty --serial "$serial" --tags 8 --rate 2000; }
sim_pid=$SIM_PID
read -r -t 10 -u "${SIM[0]}" _ _ address
read -r -t 10 -u "${SIM[0]}" _ pty

com=""
for n in $(seq 21 99); do
  if ln -s "$pty" "$prefix/dosdevices/com$n" 2>/dev/null; then
    com=$n
    break
  fi
done
cleanup() {
  [ -n "$com" ] && rm -f "$prefix/dosdevices/com$com"
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap cleanup EXIT
[ -n "$com" ] || { echo "smoke.sh: no free COM number" >&2; exit 1; }

"$wine" "$smoke" tcp "$address" "$serial"
"$wine" "$smoke" serial "COM$com:115200" "$serial"
