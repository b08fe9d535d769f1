#!/usr/bin/env bash
# Our reverse proxy against nginx's proxy_pass (upstream keep-alive), both in front of
# the same stand-in shop, measured side by side with wrk: several rounds, medians, one
# table of ratios (ours / nginx) for requests per second and p99 latency.
#
# Settings (environment):
#   OURS_CMD   how to start our proxy; run by bash with PORT, TARGET and THREADS set.
#              Default: the proxy-bench-server built here.
#   ROUNDS (3), DURATION (5s), CONNS ("64 256 1024"), PATHS ("/static/1k /static/64k")
#   PROXY_CPUS how many CPUs the proxy under test gets (the same for both; 2 by default).
#   KEEPALIVE  idle shop connections each worker keeps (1024): nginx's "keepalive" and
#              our --idle-conns, so neither proxy dials the shop where the other reuses.
#
# Afterwards the same proxy built to count its allocations (proxy-alloc-server) takes
# one run per path: allocations per proxied request, connection set-up excluded.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5s}
CONNS=${CONNS:-"64 256 1024"}
PATHS=${PATHS:-"/static/1k /static/64k"}
BUILD=${BENCH_BUILD:-build/bench}
KEEPALIVE=${KEEPALIVE:-1024}

for tool in nginx wrk taskset curl; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (make deps)" >&2; exit 1; }
done

if [[ -z "${OURS_CMD:-}" ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_TESTS=OFF -DSF_BENCH=ON >/dev/null
  cmake --build "$BUILD" -j 4 --target proxy-bench-server proxy-alloc-server stub-shop >/dev/null
  OURS_CMD="$root/$BUILD/proxy-bench-server --addr 127.0.0.1:\$PORT --target \$TARGET --threads \$THREADS --idle-conns \$KEEPALIVE"
else
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_TESTS=OFF >/dev/null
  cmake --build "$BUILD" -j 4 --target proxy-alloc-server stub-shop >/dev/null
fi

# CPUs: the proxy under test, the shop and wrk each get their own.
ncpu=$(nproc)
if ((ncpu >= 6)); then
  PROXY_CPUS=${PROXY_CPUS:-2}
  SHOP_CPUS=$((ncpu >= 12 ? 4 : ncpu / 3))
  proxy_set="0-$((PROXY_CPUS - 1))"
  shop_set="$PROXY_CPUS-$((PROXY_CPUS + SHOP_CPUS - 1))"
  wrk_set="$((PROXY_CPUS + SHOP_CPUS))-$((ncpu - 1))"
  WRK_CPUS=$((ncpu - PROXY_CPUS - SHOP_CPUS))
else
  PROXY_CPUS=${PROXY_CPUS:-1}
  SHOP_CPUS=1
  WRK_CPUS=1
  proxy_set="0-$((ncpu - 1))" shop_set=$proxy_set wrk_set=$proxy_set
fi

ulimit -n 65536 2>/dev/null || true
dir=$(mktemp -d /tmp/sf-bench-proxy.XXXXXX)
chmod 755 "$dir"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null ||
    echo $((20000 + RANDOM % 20000))
}
wait_http() {
  for _ in $(seq 1 200); do
    curl -fso /dev/null "http://127.0.0.1:$1/static/1k" && return 0
    sleep 0.05
  done
  echo "bench: nothing answers on port $1" >&2
  return 1
}

# The stand-in shop.
taskset -c "$shop_set" "$BUILD/stub-shop" --addr 127.0.0.1:0 --threads "$SHOP_CPUS" >"$dir/shop.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do grep -q '^listening ' "$dir/shop.out" && break; sleep 0.05; done
shop_port=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$dir/shop.out")
[[ -n "$shop_port" ]] || { echo "bench: stub-shop did not start" >&2; cat "$dir/shop.out" >&2; exit 1; }
target="http://127.0.0.1:$shop_port"

# nginx with the same number of workers.
nginx_port=$(free_port)
mkdir -p "$dir/nginx"
chmod 777 "$dir/nginx"
cat >"$dir/nginx.conf" <<CONF
worker_processes $PROXY_CPUS;
worker_rlimit_nofile 65536;
pid $dir/nginx.pid;
error_log $dir/nginx/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $dir/nginx/body;
  proxy_temp_path $dir/nginx/proxy;
  fastcgi_temp_path $dir/nginx/fastcgi;
  uwsgi_temp_path $dir/nginx/uwsgi;
  scgi_temp_path $dir/nginx/scgi;
  upstream shop {
    server 127.0.0.1:$shop_port;
    keepalive $KEEPALIVE;
  }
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
taskset -c "$proxy_set" nginx -c "$dir/nginx.conf" -p "$dir/nginx" -g 'daemon off;' >"$dir/nginx.out" 2>&1 &
pids+=($!)

# Ours.
ours_port=$(free_port)
PORT=$ours_port TARGET=$target THREADS=$PROXY_CPUS KEEPALIVE=$KEEPALIVE taskset -c "$proxy_set" \
  bash -c "exec $OURS_CMD" >"$dir/ours.out" 2>&1 &
ours_pid=$!
pids+=($ours_pid)

wait_http "$nginx_port"
wait_http "$ours_port"

# wrk's requests/s and p99 in milliseconds.
measure() {
  local port=$1 path=$2 conns=$3 dur=$4 threads
  threads=$((WRK_CPUS < conns ? WRK_CPUS : conns))
  taskset -c "$wrk_set" wrk -t "$threads" -c "$conns" -d "$dur" --latency "http://127.0.0.1:$port$path" |
    awk '
      /Requests\/sec:/ { rps = $2 }
      /^ +99%/ { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v)
                 ms = (u == "us") ? v / 1000 : (u == "s") ? v * 1000 : (u == "m") ? v * 60000 : v }
      /Non-2xx/ { bad = 1 }
      END { printf "%s %s %s\n", rps, ms, bad ? "non2xx" : "ok" }'
}

# Memory under one big transfer each way: streamed, so it must not grow with the body.
rss_before=$(awk '/VmRSS/ { print $2 }' "/proc/$ours_pid/status")
curl -fs -o /dev/null "http://127.0.0.1:$ours_port/bytes/1073741824?piece=65536"
head -c 1073741824 /dev/zero | curl -fs -o /dev/null -T - -X POST "http://127.0.0.1:$ours_port/echo"
hwm_after=$(awk '/VmHWM/ { print $2 }' "/proc/$ours_pid/status")

results="$dir/results"
: >"$results"
for path in $PATHS; do
  measure "$ours_port" "$path" 64 1s >/dev/null
  measure "$nginx_port" "$path" 64 1s >/dev/null
done
for round in $(seq 1 "$ROUNDS"); do
  for path in $PATHS; do
    for conns in $CONNS; do
      # Alternate who goes first, so neither always runs on a warmer machine.
      if ((round % 2)); then order="ours nginx"; else order="nginx ours"; fi
      for who in $order; do
        port=$([[ $who == ours ]] && echo "$ours_port" || echo "$nginx_port")
        read -r rps p99 status < <(measure "$port" "$path" "$conns" "$DURATION")
        [[ $status == ok ]] || echo "bench: $who answered non-2xx on $path" >&2
        echo "$who $path $conns $rps $p99" >>"$results"
      done
    done
  done
done

peak_kib=$(awk '/VmHWM/ { print $2 }' "/proc/$ours_pid/status" 2>/dev/null || echo 0)

# Allocations per proxied request: counted between two SIGUSR1 reports around a run on
# connections already open and warm.
alloc_port=$(free_port)
PORT=$alloc_port TARGET=$target THREADS=$PROXY_CPUS taskset -c "$proxy_set" \
  "$BUILD/proxy-alloc-server" --addr "127.0.0.1:$alloc_port" --target "$target" \
  --threads "$PROXY_CPUS" --idle-conns "$KEEPALIVE" >"$dir/alloc.out" 2>&1 &
alloc_pid=$!
pids+=($alloc_pid)
wait_http "$alloc_port"
alloc_report() {
  kill -USR1 "$alloc_pid"
  sleep 0.2
  # The last report (the proxy's error lines, such as a client that left, go there too).
  grep '^allocations ' "$dir/alloc.out" | tail -n 1
}
allocs=""
for path in $PATHS; do
  taskset -c "$wrk_set" wrk -t 2 -c 64 -d 1s "http://127.0.0.1:$alloc_port$path" >/dev/null
  read -r _ a0 _ e0 < <(alloc_report)
  # One connection: nothing is opened or closed during the counted requests.
  taskset -c "$wrk_set" wrk -t 1 -c 1 -d 2s "http://127.0.0.1:$alloc_port$path" >/dev/null
  read -r _ a1 _ e1 < <(alloc_report)
  allocs+="$path $(awk -v a=$((a1 - a0)) -v e=$((e1 - e0)) 'BEGIN { printf "%.1f", e ? a / e : 0 }') "
done

echo
echo "Reverse proxy: ours / nginx proxy_pass (upstream keepalive), same stand-in shop"
echo "cores: $ncpu (proxy $PROXY_CPUS on $proxy_set, shop $SHOP_CPUS on $shop_set, wrk $WRK_CPUS on $wrk_set); $ROUNDS rounds x $DURATION; medians"
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { key = $2 " " $3; if (!(key in seen)) { seen[key] = 1; order[++k] = key }
    rps[$1, key] = rps[$1, key] " " $4; p99[$1, key] = p99[$1, key] " " $5 }
  END {
    printf "%-12s %6s %12s %12s %7s %10s %10s %7s\n", "path", "conns", "ours req/s", "nginx req/s", "ratio", "ours p99", "nginx p99", "ratio"
    for (i = 1; i <= k; i++) {
      key = order[i]; split(key, kp, " ")
      ro = median(rps["ours", key]); rn = median(rps["nginx", key])
      po = median(p99["ours", key]); pn = median(p99["nginx", key])
      printf "%-12s %6s %12.0f %12.0f %6.2fx %8.2fms %8.2fms %6.2fx\n", kp[1], kp[2], ro, rn, (rn > 0 ? ro / rn : 0), po, pn, (pn > 0 ? po / pn : 0)
    }
  }' "$results"
echo "allocations per proxied request (operator new, keep-alive): $allocs"
printf "our peak RSS: %.1f MiB\n" "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')"
printf "1 GiB download then 1 GiB chunked upload through ours: RSS %.1f MiB before, peak %.1f MiB after\n" \
  "$(awk -v k="$rss_before" 'BEGIN { print k / 1024 }')" "$(awk -v k="$hwm_after" 'BEGIN { print k / 1024 }')"
