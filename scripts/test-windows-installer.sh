#!/usr/bin/env bash
# The SDK's installer under 64-bit Wine, as a user would run it silently:
# installs with /S into a fresh prefix (build-sdk/wineprefix), checks that
# every file of the SDK's folder is there, the uninstall entry is in the
# 64-bit registry view and the Start menu has its entries; runs the
# installed zarnctl.exe (and demo, when built) against the Linux simulator
# and the MSVC-linked client against the installed DLL; uninstalls with /S
# and checks that nothing is left.
#   scripts/test-windows-installer.sh SETUP.EXE SDK_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
setup=$(realpath "$1")
stage=$(realpath "$2")
root=$PWD
sim=$root/build/bin/zarn-reader-sim
serial=ZRSDK0000007

# No menu entries in this machine's desktop (winemenubuilder), no Mono or
# Gecko installs.
export WINEPREFIX=$root/build-sdk/wineprefix WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1

drive=$WINEPREFIX/drive_c
dir="$drive/Program Files/ZarnReaderSDK"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/ZarnReader SDK"
uninstall_key='Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\ZarnReaderSDK'
fail() { echo "test-windows-installer: $*" >&2; wineserver -k || true; exit 1; }

coproc SIM { exec "$sim" --listen 127.0.0.1:0 --serial "$serial" --tags 8 --rate 500; }
sim_pid=$SIM_PID
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
read -r -t 20 -u "${SIM[0]}" _ _ address || fail "the simulator did not start"

echo "== install silently"
wine "$setup" /S
# Registry writes reach system.reg when the server ends.
wineserver -w
diff -r -x Uninstall.exe "$stage" "$dir" || fail "the installed files differ from the SDK's (above)"
[ -f "$dir/Uninstall.exe" ] || fail "no Uninstall.exe"
grep -q "^\[$uninstall_key\]" "$WINEPREFIX/system.reg" ||
  fail "no uninstall entry in the 64-bit registry view"
grep -qi 'Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\ZarnReaderSDK' \
  "$WINEPREFIX/system.reg" && fail "the uninstall entry is in the 32-bit registry view"
[ -f "$menu/Read me.lnk" ] || fail "no Start menu entry for the read-me"
if [ -f "$stage/x64/bin/ZarnReaderDemo.exe" ]; then
  [ -f "$menu/ZarnReader Demo.lnk" ] || fail "no Start menu entry for the demo"
fi

echo "== the installed zarnctl.exe against the Linux simulator at $address"
info=$(wine "$dir/x64/bin/zarnctl.exe" -c "$address" info --json)
echo "$info"
grep -q "\"serial\":\"$serial\"" <<<"$info" || fail "zarnctl.exe did not report the serial number"

echo "== the MSVC-linked client with the installed DLL"
check=$root/build-sdk/check
cp "$dir/x64/bin/ZarnReaderAPI.dll" "$check/"
wine "$check/client-x64.exe" || fail "the MSVC-linked client exited with $?"

if [ -f "$dir/x64/bin/ZarnReaderDemo.exe" ]; then
  echo "== the installed demo, scripted, against the simulator"
  csv=$check/demo.csv
  rm -f "$csv"
  xvfb-run -a -s "-screen 0 1280x720x24" wine "$dir/x64/bin/ZarnReaderDemo.exe" \
    --connect "$address" --read --quit-after 3 --export-csv "$(winepath -w "$csv")" ||
    fail "the demo exited with $?"
  [ "$(wc -l <"$csv")" -ge 2 ] || fail "the demo's CSV has no tag: $(cat "$csv")"
else
  echo "== no demo in this SDK (not built): not run"
fi

echo "== uninstall silently"
wine "$dir/Uninstall.exe" /S
# The uninstaller starts its copy in Temp and returns at once; the copy
# removes the files. Wait for every program of the prefix to end.
wineserver -w
[ ! -e "$dir" ] || fail "left after uninstalling: $(find "$dir")"
[ ! -e "$menu" ] || fail "the Start menu folder is left"
! grep -qi 'ZarnReaderSDK' "$WINEPREFIX/system.reg" || fail "registry entries are left"
leftover=$(find "$drive" -iname "*zarn*" 2>/dev/null)
[ -z "$leftover" ] || fail "left after uninstalling: $leftover"
# The uninstaller's copy in %TEMP% is deleted at the next restart, as on
# Windows (it is running when it asks): restart the prefix, and nothing of
# it may remain. (The empty ~nsuN.tmp folder may: Wine handles the pending
# deletions in their order, the folder's before its file's.)
wineboot --restart >/dev/null 2>&1
wineserver -w
leftover=$(find "$drive/users" -path "*~nsu*" -type f 2>/dev/null)
[ -z "$leftover" ] || fail "left in Temp after a restart: $leftover"
wineserver -k || true
echo "== installed, ran and uninstalled without a trace"
