#!/usr/bin/env bash
# The Windows demo under 64-bit Wine in a headless X server, against the
# Linux simulator:
#   1. a scripted run (--connect --read --antennas --quit-after --export-csv)
#      whose CSV must hold exactly the simulator's tags that the chosen
#      antennas see, each on its antenna;
#   2. a scripted run against a port where no reader listens, and one whose
#      reader goes away during the read: both must fail with the reason on
#      standard error;
#   3. the self-test (--selftest), which drives the main dialog's actions
#      through its own handlers, and saves a picture of every dialog at
#      1280x720 into build-win64/demo-shots/ (as PNG).
# Runs after scripts/test-windows.sh, whose trees it uses (build-win64/,
# build/bin/zarn-reader-sim). Every wait is bounded and says what it
# waited for; what it started is stopped on the way out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
demo=$root/build-win64/bin/ZarnReaderDemo.exe
sim=$root/build/bin/zarn-reader-sim
out=$root/build-win64/demo-check
shots=$root/build-win64/demo-shots
[ -x "$demo" ] || { echo "test-windows-demo: no $demo (scripts/test-windows.sh builds it)" >&2; exit 1; }
[ -x "$sim" ] || { echo "test-windows-demo: no $sim (scripts/build.sh release zarn-reader-sim)" >&2; exit 1; }

export WINEPREFIX=$root/build-win64/wineprefix-demo WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY
rm -rf "$WINEPREFIX" "$out" "$shots"
mkdir -p "$out" "$shots"
wineboot --init >/dev/null 2>&1
# The prefix is complete when its first server has ended.
wineserver -w

fail() { echo "test-windows-demo: $*" >&2; exit 1; }
# The demo in the headless X server of the size the pictures have, bounded
# so that a hung dialog ends the stage instead of the CI run.
run_demo() {
  timeout 180 xvfb-run -a -s "-screen 0 1280x720x24" wine "$demo" "$@"
}

# The tags the simulator holds: five on antennas 1-4 (one with a TID and
# user words for the self-test's custom read, one a GS1 SGTIN), one that only
# antenna 6 sees (it must not be read with --antennas 1-4).
cat >"$out/tags.txt" <<'TAGS'
gen2 epc=E20000000000000000000A01 antennas=1
gen2 epc=E20000000000000000000A02 antennas=2
gen2 epc=E20000000000000000000A03 antennas=3
gen2 epc=E20000000000000000000A04 antennas=4
gen2 epc=E20000000000000000000A05 tid=E2801130200020A0B0C0D0E0 user=00112233445566778899AABBCCDDEEFF0011223344556677 antennas=2
gen2 epc=E20000000000000000000A06 antennas=6
gen2 epc=3074257BF7194E4000001A85 antennas=1
TAGS

coproc SIM { exec "$sim" --listen 127.0.0.1:0 --antennas 1-8 --tag-file "$out/tags.txt" --rate 400; }
sim_pid=$SIM_PID
lost_pid=
cleanup() {
  kill "$sim_pid" $lost_pid 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
read -r -t 20 -u "${SIM[0]}" _ _ address || fail "waited 20 s for the simulator's 'listening on' line: none"
echo "== simulator at $address"

echo "== scripted run: --antennas 1-4 for 3 s"
csv=$out/tags.csv
run_demo --connect "$address" --read --antennas 1-4 --quit-after 3 \
  --export-csv "$(winepath -w "$csv")" || fail "the scripted run exited with $?"
[ -f "$csv" ] || fail "the scripted run wrote no CSV"
heading='EPC,TID,UserData,PWD,Count,Antenna,RSSI (0-255),Time,First seen,GS1'
[ "$(head -n1 "$csv" | tr -d '\r')" = "$heading" ] || fail "the CSV's heading is $(head -n1 "$csv")"
# EPC and antenna of each row, sorted, against what the tag file says.
got=$(tail -n +2 "$csv" | tr -d '\r' | awk -F, '{print $1 " " $6}' | sort)
want=$(printf '%s\n' "E20000000000000000000A01 1" "E20000000000000000000A02 2" \
  "E20000000000000000000A03 3" "E20000000000000000000A04 4" "E20000000000000000000A05 2" \
  "3074257BF7194E4000001A85 1" | sort)
[ "$got" = "$want" ] || fail "the CSV's tags and antennas differ; got:
$got
want:
$want"
# Three seconds of a continuous read see every tag many times.
awk -F, 'NR > 1 && $5 < 2 { bad = 1 } END { exit bad }' "$csv" ||
  fail "a tag was counted fewer than twice in 3 s: $(cat "$csv")"
gs1=$(tr -d '\r' <"$csv" | awk -F, '$1 == "3074257BF7194E4000001A85" {print $10}')
[ "$gs1" = "urn:epc:id:sgtin:0614141.812345.6789" ] || fail "the SGTIN's GS1 column reads '$gs1'"
echo "ok: the CSV holds the 6 tags of antennas 1-4, each on its antenna, the SGTIN named"

echo "== scripted run against a port with no reader"
# A port that was free a moment ago: bound, then released.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
set +e
run_demo --connect "127.0.0.1:$port" --read --quit-after 1 \
  --export-csv "$(winepath -w "$out/none.csv")" 2>"$out/refused.err"
status=$?
set -e
[ "$status" -ne 0 ] || fail "the demo exited 0 with no reader to connect to"
grep -q "Connect failed" "$out/refused.err" ||
  fail "standard error does not say why: $(cat "$out/refused.err")"
[ ! -e "$out/none.csv" ] || fail "a CSV was written although the connection failed"
echo "ok: exit $status, $(grep 'Connect failed' "$out/refused.err")"

echo "== scripted run whose reader goes away"
# A second simulator, logging, which is stopped once the demo's read runs:
# the run must end non-zero and say that the link was lost.
"$sim" --listen 127.0.0.1:0 --tags 4 --rate 200 -v >"$out/lost-sim.out" 2>"$out/lost-sim.log" &
lost_pid=$!
for _ in $(seq 1 200); do
  grep -q "^listening on" "$out/lost-sim.out" && break
  sleep 0.1
done
lost_address=$(awk '/^listening on/ {print $3}' "$out/lost-sim.out")
[ -n "$lost_address" ] || fail "waited 20 s for the second simulator's 'listening on' line: none"
run_demo --connect "$lost_address" --read --quit-after 12 \
  --export-csv "$(winepath -w "$out/lost.csv")" 2>"$out/lost.err" &
demo_pid=$!
for _ in $(seq 1 600); do
  grep -q "continuous inventory" "$out/lost-sim.log" && break
  sleep 0.1
done
grep -q "continuous inventory" "$out/lost-sim.log" ||
  fail "waited 60 s for the demo's continuous read to reach the second simulator: $(cat "$out/lost-sim.log")"
kill "$lost_pid"
wait "$lost_pid" 2>/dev/null || true
lost_pid=
set +e
wait "$demo_pid"
status=$?
set -e
[ "$status" -ne 0 ] || fail "the demo exited 0 although its reader went away"
grep -q "Connection lost" "$out/lost.err" || fail "standard error does not name the lost link: $(cat "$out/lost.err")"
[ ! -e "$out/lost.csv" ] || fail "a CSV was written although the link was lost"
echo "ok: exit $status, $(grep 'Connection lost' "$out/lost.err")"

echo "== self-test, with a picture of every dialog"
run_demo --connect "$address" --selftest --screenshot "$(winepath -w "$shots")" | tee "$out/selftest.txt" ||
  fail "the self-test reported a mismatch (above)"
grep -q '^self-test: 0 mismatches' "$out/selftest.txt" || fail "the self-test did not finish"
for picture in main dialog-100 dialog-129 dialog-131 dialog-132; do
  [ -s "$shots/$picture.bmp" ] || fail "no picture $picture.bmp"
  python3 tools/bmp2png.py "$shots/$picture.bmp" "$shots/$picture.png"
  rm "$shots/$picture.bmp"
done
echo "== the demo passed under Wine; pictures in ${shots#"$root"/}"
