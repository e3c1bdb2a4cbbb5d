#!/usr/bin/env bash
# Compares the HTTP host (driven by a fixed-reply filter) with a Beast hello-world server under wrk on
# loopback: a keep-alive run of wrk -t4 -c64 -d10s against each, then wrk -c1000 -d30s against each,
# and prints requests/s, p50/p99 latency, the ratio host/baseline and any socket errors or non-2xx
# replies. Usage: bench/http_wrk.sh [BUILD_DIR]   (default build/dev); HOST_WORKERS sets the host's
# worker threads (default twice the cores, as the host has).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true  # 1000 connections on each side
threads=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
workers=${HOST_WORKERS:-$(( $(nproc) * 2 ))}  # the host default (NOTES.INI QuorvelHttpThreads)
base_port=18081
host_port=18082
"$build/bench/bench_http_beast_hello" "$base_port" "$threads" & base_pid=$!
"$build/bench/bench_http_host_fixed" "$host_port" "$threads" "$workers" & host_pid=$!
trap 'kill "$base_pid" "$host_pid" 2>/dev/null; wait "$base_pid" "$host_pid" 2>/dev/null || true' EXIT
sleep 0.5

run() {  # name port wrk-args...
  local name=$1 port=$2; shift 2
  local out
  out=$(wrk "$@" --latency "http://127.0.0.1:$port/" 2>&1)
  local rate p50 p99 errors non2xx
  rate=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  errors=$(awk '/Socket errors/ {print $0}' <<<"$out")
  non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  printf '%-6s %-22s rate %10s/s  p50 %8s  p99 %8s  non-2xx %s  %s\n' "$name" "$*" "$rate" "$p50" "$p99" \
    "${non2xx:-0}" "${errors:-socket errors: none}"
  echo "$rate" >"/tmp/http_wrk_$name.$$"
}

for args in "-t4 -c64 -d10s" "-t4 -c1000 -d30s"; do
  # shellcheck disable=SC2086
  run beast "$base_port" $args
  # shellcheck disable=SC2086
  run host "$host_port" $args
  awk -v b="$(cat /tmp/http_wrk_beast.$$)" -v h="$(cat /tmp/http_wrk_host.$$)" \
    'BEGIN { printf "ratio host/beast: %.2f\n", (b > 0 ? h / b : 0) }'
done
rm -f /tmp/http_wrk_beast.$$ /tmp/http_wrk_host.$$
