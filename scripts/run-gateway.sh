#!/usr/bin/env bash
# A first look at zarn-gateway (started by scripts/run.sh --gateway): a
# private mosquitto on a free port, three simulated readers, the gateway
# between them, and a subscriber printing every status and tag event.
#   scripts/run-gateway.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
scripts/build.sh release zarn-gateway zarn-reader-sim >/dev/null
bin=$PWD/build/bin
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)

dir=$(mktemp -d /tmp/zarn-gateway-demo.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# mosquitto on a free port (a few tries: another program may take it first).
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  cat > "$dir/mosquitto.conf" <<CONF
user $(id -un)
listener $port 127.0.0.1
allow_anonymous true
CONF
  "$mosquitto" -c "$dir/mosquitto.conf" 2>"$dir/mosquitto.log" &
  broker=$!
  sleep 0.5
  if kill -0 "$broker" 2>/dev/null; then pids+=("$broker"); break; fi
  [ "$attempt" = 5 ] && { echo "mosquitto did not start:"; cat "$dir/mosquitto.log"; exit 1; }
done

# Three readers, a few tags each, five reports a second.
readers=""
for n in 1 2 3; do
  "$bin/zarn-reader-sim" --listen 127.0.0.1:0 --tags 3 --rate 5 --seed "$n" \
    --serial "ZRSIM000000$n" >"$dir/sim$n.out" 2>&1 &
  pids+=("$!")
  for _ in $(seq 50); do grep -q listening "$dir/sim$n.out" && break; sleep 0.1; done
  address=$(sed -n 's/^listening on //p' "$dir/sim$n.out")
  readers+="
[[reader]]
id = \"dock$n\"
connection = \"$address\"
antennas = \"1-2\"
read = \"tid\"
"
done

cat > "$dir/gateway.toml" <<CONF
[gateway]
id = "demo"
prefix = "zarn"
batch_ms = 200
stats_interval_s = 5
[mqtt]
broker = "tcp://127.0.0.1:$port"
outbox_file = "$dir/outbox.db"
$readers
CONF
chmod 600 "$dir/gateway.toml"

echo "== broker 127.0.0.1:$port; subscriber: mosquitto_sub -p $port -v -t 'zarn/demo/#'"
echo "== try in another terminal:"
echo "   mosquitto_pub -p $port -t zarn/demo/dock1/cmd -m '{\"requestId\":\"1\",\"command\":\"info\"}'"
mosquitto_sub -p "$port" -v -t 'zarn/demo/+/status' -t 'zarn/demo/+/tags' \
  -t 'zarn/demo/+/cmd/response' -t 'zarn/demo/status' &
pids+=("$!")
sleep 0.3
"$bin/zarn-gateway" --config "$dir/gateway.toml" &
gateway=$!
pids+=("$gateway")
sleep "$seconds"
echo "== stopping the gateway (SIGTERM)"
kill -TERM "$gateway"
wait "$gateway" || true
sleep 0.5
