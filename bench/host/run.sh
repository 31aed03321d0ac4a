#!/usr/bin/env bash
# Benchmarks of the desktop host; figures go to bench/README.md ("Desktop host").
#   bench/host/run.sh [build dir, default build]
# Builds what it measures in that tree; start-up runs on an Xvfb and a D-Bus session of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}

cmake --build "$build" -j2 --target corvalin corvalin-testhost corvalin-minimal-table \
  corvalin-asset-bench corvalin-asset-table >/dev/null

echo "== executable size (bytes): as built, stripped"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for exe in "$build/host/corvalin" "$build/bench/host/corvalin-minimal-table"; do
  strip -o "$tmp/stripped" "$exe"
  printf '%-48s %10s %10s\n' "$(basename "$exe")" "$(stat -c %s "$exe")" "$(stat -c %s "$tmp/stripped")"
done

echo "== generating the client's table at several Brotli qualities"
for quality in 5 9 11; do
  start=$(date +%s.%N)
  "$build/host/corvalin-asset-table" --root client --output "$tmp/table.cpp" --symbol t \
    --quality "$quality" | sed 's/^/  /'
  awk -v q="$quality" -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "  quality %s took %.1f s\n", q, e - s }'
done

echo "== serving from the table"
"$build/bench/host/corvalin-asset-bench"

echo "== start-up and memory (corvalin-testhost over the client's table)"
CORVALIN_TESTHOST_BIN="$build/host/corvalin-testhost" node bench/host/startup.mjs "${RUNS:-8}"

echo "== desktop host next to Chromium: cold start to the main screen, memory with a conversation open"
CORVALIN_TESTHOST_BIN="$build/host/corvalin-testhost" CORVALIN_SERVER_BIN="${CORVALIN_SERVER_BIN:-$build/server/corvalin-server}" \
  node bench/host/desktop.mjs "${DESKTOP_RUNS:-3}"
