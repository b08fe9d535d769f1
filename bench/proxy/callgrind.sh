#!/usr/bin/env bash
# User-space instructions per proxied request: proxy-bench-server (one event loop) under
# valgrind's callgrind before the stand-in shop, counted over REQUESTS keep-alive requests
# after a warm-up, connection set-up excluded, once for each count of connections in
# CONNS. Unlike CPU times, the count does not move with the machine's load, so it shows a
# change of a few percent. Many connections on one loop (128, as 256 on run.sh's two)
# cost more per request than a few: pools and caches sized for a few show there.
#
# The shop connection pool is as in run.sh (--idle-conns 1024), so no request dials.
#
# Settings (environment): REQUESTS (6400), CONNS ("4 128"), URL_PATH (/static/1k), WARMUP (500),
# KEEP (a directory: the callgrind output is kept there for callgrind_annotate),
# SERVER (a proxy-bench-server binary to measure instead of the one built here, to
# compare two builds).
# Prints "instructions per request N" per count and, with KEEP, the top functions.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
cd "$bench_root"

REQUESTS=${REQUESTS:-6400}
CONNS=${CONNS:-"4 128"}
URL_PATH=${URL_PATH:-/static/1k}
WARMUP=${WARMUP:-500}

bench_need valgrind callgrind_control python3 curl
cmake -S . -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_TESTS=OFF -DSF_BENCH=ON >/dev/null
cmake --build "$BENCH_BUILD" -j 4 --target proxy-bench-server stub-shop >/dev/null
SERVER=${SERVER:-$BENCH_BUILD/proxy-bench-server}
bench_init proxy-callgrind
dir=$BENCH_DIR

"$BENCH_BUILD/stub-shop" --addr 127.0.0.1:0 --threads 1 >"$dir/shop.out" 2>&1 &
bench_pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening ' "$dir/shop.out" && break; sleep 0.05; done
shop_port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$dir/shop.out")
[[ -n "$shop_port" ]] || bench_die "stub-shop did not start"

port=$(bench_free_port)
# Instrumentation starts off (start-up and the first connections are not counted).
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$dir/cg.out" \
  "$SERVER" --addr "127.0.0.1:$port" --target "http://127.0.0.1:$shop_port" \
  --threads 1 --idle-conns 1024 >"$dir/ours.out" 2>&1 &
vg_pid=$!
bench_pids+=($vg_pid)

# Keep-alive requests, CONNS at a time (one in flight per connection), each answer read
# to its end by Content-Length. "connect" opens the connections and waits for a command
# on standard input per batch: a count of requests to make.
cat >"$dir/client.py" <<'PY'
import socket, sys
port, conns, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
req = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n").encode()
socks = [socket.create_connection(("127.0.0.1", port)) for _ in range(conns)]
bufs = [b""] * conns

def answer(i):
    s = socks[i]
    while b"\r\n\r\n" not in bufs[i]:
        d = s.recv(65536)
        if not d: sys.exit("closed")
        bufs[i] += d
    head, rest = bufs[i].split(b"\r\n\r\n", 1)
    if not head.startswith(b"HTTP/1.1 200"): sys.exit("status: " + head.split(b"\r\n")[0].decode())
    n = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length": n = int(v)
    while len(rest) < n:
        d = s.recv(65536)
        if not d: sys.exit("closed")
        rest += d
    bufs[i] = rest[n:]

for line in sys.stdin:
    left = int(line)
    while left > 0:
        k = min(conns, left)
        for i in range(k): socks[i].sendall(req)
        for i in range(k): answer(i)
        left -= k
    print("done", flush=True)
PY

for _ in $(seq 1 600); do
  curl -fso /dev/null "http://127.0.0.1:$port$URL_PATH" 2>/dev/null && break
  sleep 0.1
done
callgrind_control -i on "$vg_pid" >/dev/null 2>&1
for conns in $CONNS; do
  coproc CLIENT { python3 "$dir/client.py" "$port" "$conns" "$URL_PATH"; }
  run_batch() {
    echo "$1" >&"${CLIENT[1]}"
    read -r reply <&"${CLIENT[0]}"
    [[ $reply == done ]] || bench_die "the client failed"
  }
  run_batch "$WARMUP"
  callgrind_control -z "$vg_pid" >/dev/null 2>&1
  run_batch "$REQUESTS"
  callgrind_control -d "$vg_pid" >/dev/null 2>&1
  exec {CLIENT[1]}>&-
  wait "$CLIENT_PID" 2>/dev/null || true
  out=$(ls -t "$dir"/cg.out.* | head -n 1)
  total=$(awk '/^summary:|^totals:/ { print $2; exit }' "$out")
  echo "instructions per request $(awk -v t="$total" -v n="$REQUESTS" 'BEGIN { printf "%.0f", t / n }') ($REQUESTS requests on $conns connections, $URL_PATH)"
  if [[ -n "${KEEP:-}" ]]; then
    mkdir -p "$KEEP"
    cp "$out" "$KEEP/callgrind.$conns.out"
    callgrind_annotate --inclusive=no "$out" 2>/dev/null | grep -E '^\s*[0-9,]+ ' | head -n 30 || true
  fi
  mv "$out" "$out.done"
done
