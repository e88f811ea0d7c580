#!/usr/bin/env bash
# A session recorded with zarnctl capture against the simulator, listed by
# tshark with the project's dissector, then replayed by the simulator:
# zarnctl gives the same outputs from the replay as from the recorded session.
#   CaptureReplayTest.sh BIN_DIR DISSECTOR
set -euo pipefail
bin=$1
dissector=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zarn-capture.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits (at most 20 s) until FILE holds a line "WORDS ADDR:PORT"; prints ADDR:PORT.
address_in() {
  local file=$1 words=$2
  for _ in $(seq 200); do
    local found
    found=$(sed -n "s/^$words \([0-9.]*:[0-9]*\)$/\1/p" "$file")
    if [ -n "$found" ]; then echo "$found"; return 0; fi
    sleep 0.1
  done
  fail "waited 20 s for '$words' in $file: $(cat "$file" "$file.err" 2>/dev/null)"
}

# Waits (at most 20 s) for process PID to end; its exit status.
ended() {
  for _ in $(seq 200); do
    if ! kill -0 "$1" 2>/dev/null; then wait "$1"; return $?; fi
    sleep 0.1
  done
  fail "waited 20 s for process $1 to end"
}

# The session: what an integrator's application would do. Outputs go to
# DIR; the connection and reception time of inventory records are left
# out.
session() {
  local cs=$1 dir=$2
  mkdir -p "$dir"
  "$bin/zarnctl" -c "$cs" info > "$dir/info"
  "$bin/zarnctl" -c "$cs" power get > "$dir/power"
  "$bin/zarnctl" -c "$cs" inventory --antennas 1,2 --read tid \
    | sed -e 's/"received":"[^"]*",//' -e 's/"connection":"[^"]*",//' > "$dir/single"
  "$bin/zarnctl" -c "$cs" inventory --antennas 1 --mode continuous --duration 1 \
    | grep -o '"epc":"[0-9A-F]*"' | sort | uniq -c | awk '{print $2}' > "$dir/continuous"
  "$bin/zarnctl" -c "$cs" write --area user --data 12345678 --all > "$dir/write"
}

"$bin/zarn-reader-sim" --listen 127.0.0.1:0 --tags 4 --seed 7 --rate 200 --keepalive 1 \
  > "$work/sim" 2> "$work/sim.err" &
pids+=($!)
reader=$(address_in "$work/sim" "listening on")

"$bin/zarnctl" capture --listen 127.0.0.1:0 --to "$reader" --output "$work/session.pcap" \
  > "$work/capture" 2> "$work/capture.err" &
capture=$!
pids+=($capture)
relay=$(address_in "$work/capture" "capturing on")

session "$relay" "$work/original"
kill -TERM "$capture"
status=0
ended "$capture" || status=$?
[ "$status" -eq 0 ] || fail "capture ended with $status: $(cat "$work/capture.err")"
grep -q "frames in" "$work/capture.err" || fail "capture did not report its frames"
[ -s "$work/original/single" ] && [ -s "$work/original/continuous" ] ||
  fail "the original session read no tags"

# tshark lists the frames by message name, with good CRCs.
tshark -X lua_script:"$dissector" -r "$work/session.pcap" > "$work/listing" 2> "$work/tshark.err" ||
  fail "tshark: $(cat "$work/tshark.err")"
for name in "Query reader info" "Query reader info reply" "Query power reply" "Read EPC" \
  "EPC report" "Read end" "Stop read reply status=ok" "Write tag reply status=ok" "Keep-alive"; do
  grep -q -- "$name" "$work/listing" || fail "no '$name' in the listing: $(head -40 "$work/listing")"
done
grep -q "EPC report.*EPC=[0-9A-Fa-f]* ant=1" "$work/listing" || fail "reports without EPC and antenna"
if grep -q "bad CRC" "$work/listing"; then fail "bad CRC in the listing"; fi

# The replay answers the same session the same way.
"$bin/zarn-reader-sim" --listen 127.0.0.1:0 --replay "$work/session.pcap" \
  > "$work/replay" 2> "$work/replay.err" &
pids+=($!)
replayed=$(address_in "$work/replay" "listening on")
session "$replayed" "$work/replayed"
for output in info power single continuous write; do
  diff -u "$work/original/$output" "$work/replayed/$output" ||
    fail "zarnctl $output differs in the replay"
done
if grep -q "no recorded answer" "$work/replay.err"; then
  fail "the replay met requests it had no answer for: $(cat "$work/replay.err")"
fi

# A request the capture does not hold: logged, answered status 5.
if "$bin/zarnctl" -c "$replayed" power set 1=20 > "$work/extra" 2>&1; then
  fail "a request with no recorded answer was accepted"
fi
grep -q "no recorded answer for 2/01 set power" "$work/replay.err" ||
  fail "the replay did not log the unknown request: $(cat "$work/replay.err")"
echo "capture, dissector and replay: ok"
