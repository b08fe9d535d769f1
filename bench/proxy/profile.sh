#!/usr/bin/env bash
# Where a proxied request's cost goes, ours against nginx's proxy_pass before the same
# stand-in shop: user and system CPU per request (from /proc/<pid>/stat over a wrk run)
# and system calls per request (strace -c over a second run; strace slows both alike,
# so only its counts are read, not its times).
#
# Settings (environment): CONNS (64), URL_PATH (/static/1k), DURATION (4s),
# PROXY_CPUS (2), KEEPALIVE (1024: nginx's "keepalive" and our --idle-conns).
set -euo pipefail
cd "$(dirname "$0")/../.."

CONNS=${CONNS:-64}
URL_PATH=${URL_PATH:-/static/1k}
DURATION=${DURATION:-4s}
PROXY_CPUS=${PROXY_CPUS:-2}
KEEPALIVE=${KEEPALIVE:-1024}
BUILD=${BENCH_BUILD:-build/bench}

for tool in nginx wrk taskset strace; do
  command -v "$tool" >/dev/null || { echo "profile: $tool is missing" >&2; exit 1; }
done
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_TESTS=OFF -DSF_BENCH=ON >/dev/null
cmake --build "$BUILD" -j 4 --target proxy-bench-server stub-shop >/dev/null

ncpu=$(nproc)
((ncpu >= 8)) || { echo "profile: needs 8 CPUs or more" >&2; exit 1; }
proxy_set="0-$((PROXY_CPUS - 1))"
shop_set="$PROXY_CPUS-$((PROXY_CPUS + 3))"
wrk_set="$((PROXY_CPUS + 4))-$((ncpu - 1))"
wrk_threads=$((ncpu - PROXY_CPUS - 4 < CONNS ? ncpu - PROXY_CPUS - 4 : CONNS))
tck=$(getconf CLK_TCK)

ulimit -n 65536 2>/dev/null || true
dir=$(mktemp -d /tmp/sf-proxy-profile.XXXXXX)
chmod 777 "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

taskset -c "$shop_set" "$BUILD/stub-shop" --addr 127.0.0.1:0 --threads 4 >"$dir/shop.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening ' "$dir/shop.out" && break; sleep 0.05; done
shop_port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$dir/shop.out")
[[ -n "$shop_port" ]] || { echo "profile: stub-shop did not start" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
cat >"$dir/nginx.conf" <<CONF
worker_processes $PROXY_CPUS;
worker_rlimit_nofile 65536;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $dir/body; proxy_temp_path $dir/proxy; fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi; scgi_temp_path $dir/scgi;
  upstream shop { server 127.0.0.1:$shop_port; keepalive $KEEPALIVE; }
  server {
    listen 127.0.0.1:$nginx_port reuseport backlog=4096;
    location / {
      proxy_pass http://shop;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Host 127.0.0.1:$shop_port;
      proxy_set_header X-Forwarded-Host \$http_host;
      proxy_set_header X-Forwarded-Proto \$scheme;
      proxy_set_header X-Forwarded-For \$proxy_add_x_forwarded_for;
    }
  }
}
CONF
taskset -c "$proxy_set" nginx -c "$dir/nginx.conf" -p "$dir" -g 'daemon off;' >/dev/null 2>&1 &
nginx_pid=$!
pids+=($nginx_pid)
ours_port=$(free_port)
taskset -c "$proxy_set" "$BUILD/proxy-bench-server" --addr "127.0.0.1:$ours_port" \
  --target "http://127.0.0.1:$shop_port" --threads "$PROXY_CPUS" --idle-conns "$KEEPALIVE" \
  >/dev/null 2>&1 &
ours_pid=$!
pids+=($ours_pid)
sleep 1

load() { taskset -c "$wrk_set" wrk -t "$wrk_threads" -c "$CONNS" -d "$1" "http://127.0.0.1:$2$URL_PATH"; }
ticks() {
  local u=0 s=0 a b
  for p in "$@"; do
    read -r a b < <(awk '{ print $14, $15 }' "/proc/$p/stat")
    u=$((u + a)) s=$((s + b))
  done
  echo "$u $s"
}

echo "proxy on $proxy_set, shop on $shop_set, wrk on $wrk_set; $CONNS connections, $URL_PATH"
for who in nginx ours; do
  if [[ $who == ours ]]; then
    port=$ours_port procs=$ours_pid
  else
    port=$nginx_port procs=$(pgrep -P "$nginx_pid" | tr '\n' ' ')
  fi
  load 1s "$port" >/dev/null
  # shellcheck disable=SC2086
  read -r u0 s0 < <(ticks $procs)
  out=$(load "$DURATION" "$port")
  # shellcheck disable=SC2086
  read -r u1 s1 < <(ticks $procs)
  n=$(awk '/requests in/ { print $1 }' <<<"$out")
  rps=$(awk '/Requests\/sec/ { print $2 }' <<<"$out")
  awk -v w="$who" -v n="$n" -v r="$rps" -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v t="$tck" \
    'BEGIN { printf "%-6s %8.0f req/s   CPU per request: user %5.1f us, system %5.1f us\n", w, r, u / t / n * 1e6, s / t / n * 1e6 }'
  args=()
  for p in $procs; do args+=(-p "$p"); done
  strace -f -c "${args[@]}" -o "$dir/strace.$who" 2>/dev/null &
  st=$!
  sleep 0.5
  n=$(load 3s "$port" | awk '/requests in/ { print $1 }')
  kill -INT "$st"
  wait "$st" 2>/dev/null || true
  awk -v n="$n" 'NR > 2 && NF >= 5 && $NF != "total" {
      e = (NF == 6) ? $5 : 0
      if ($4 / n >= 0.01) printf "    %-16s %5.2f per request%s\n", $NF, $4 / n, e ? sprintf(" (%.2f failed)", e / n) : ""
    }' "$dir/strace.$who" | sort -k2 -nr
done
