#!/usr/bin/env bash
# Relay benchmark: the same load against corvalin-server and Debian's nats-server, in one run.
#   bench/relay/run.sh                 (SECONDS_PER_SIDE=20 CLIENTS=1000 IDLE=5000 RATE=2000)
# Needs build/server/corvalin-server (or CORVALIN_SERVER_BIN) and nats-server on PATH.
set -euo pipefail
cd "$(dirname "$0")/../.."
server=${CORVALIN_SERVER_BIN:-build/server/corvalin-server}
seconds=${SECONDS_PER_SIDE:-20}
clients=${CLIENTS:-1000}
idle=${IDLE:-5000}
rate=${RATE:-2000}
work=$(mktemp -d /tmp/corvalin-relay-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

cmake -S bench/relay -B build-bench-relay -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench-relay -j"$(nproc)" >/dev/null
load=build-bench-relay/relay-load

echo "machine: $(nproc) cores, $(free -g | awk '/Mem:/{print $2}') GiB; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# corvalin: cheap password hashing only because the benchmark registers thousands of accounts;
# the per-connection rate limit is lifted so that it is the relay that is measured.
mkdir -p "$work/web"
"$server" --listen 127.0.0.1:0 --data "$work/data" --web-root "$work/web" --password-hash-cost minimal \
  --ws-rate 1000000 --ws-burst 1000000 >"$work/corvalin.out" 2>"$work/corvalin.err" &
pids+=($!); cpid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/corvalin.out" && break; sleep 0.1; done
cport=$(grep -o '[0-9]*$' "$work/corvalin.out")

cat >"$work/nats.conf" <<CONF
listen: 127.0.0.1:-1
websocket { listen: "127.0.0.1:18443", no_tls: true }
max_payload: 4MB
CONF
nats-server -c "$work/nats.conf" >"$work/nats.log" 2>&1 &
pids+=($!); npid=$!
for _ in $(seq 100); do grep -q 'Server is ready' "$work/nats.log" && break; sleep 0.1; done

run() { # target port pid extra...
  local target=$1 port=$2 pid=$3; shift 3
  "$load" --target "$target" --port "$port" --server-pid "$pid" --clients "$clients" --seconds "$seconds" "$@"
}
# Idle authenticated connections and the server's memory, first, while the heaps are still small
# (memory freed after a load phase stays with the allocator and would hide the growth).
run corvalin "$cport" "$cpid" --seconds 1 --warmup 1 --clients 2 --idle "$idle" --tag i
run nats 18443 "$npid" --seconds 1 --warmup 1 --clients 2 --idle "$idle" --tag i
# Saturation throughput (closed loop), twice each and interleaved, since the machine is shared:
# nats carrying the same client frames (messages and their receipts), and nats carrying the
# messages alone, for reference.
for round in 1 2; do
  run corvalin "$cport" "$cpid" --tag "t$round"
  run nats 18443 "$npid" --tag "t$round"
  run nats 18443 "$npid" --tag "m$round" --nats-receipts 0
done
# Latency at a moderate fixed rate.
run corvalin "$cport" "$cpid" --rate "$rate" --tag r
run nats 18443 "$npid" --rate "$rate" --tag r
if [ -s "$work/corvalin.err" ]; then echo "corvalin stderr:"; tail -5 "$work/corvalin.err"; fi
