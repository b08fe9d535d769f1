#!/usr/bin/env bash
# Slow readers of a large proxied answer: our proxy against nginx's proxy_pass with its
# default buffering (proxy_buffering on, a temporary file beyond its buffers), both in
# front of the same stand-in shop, side by side in one run, on loopback.
#
# Each round and each proxy: COUNT clients ask for SIZE bytes and read them at RATE bytes
# a second each for SLOW seconds (8 KiB receive buffers), then take the rest at full
# speed. Sampled once a second during the slow phase: the shop connections held
# (ESTABLISHED sockets on the shop's port, counted with ss), the proxy's RSS (nginx: its
# master and workers together) and its open temporary files; and 3 s after the last
# client is done: RSS again. Medians over the samples, then over the rounds. Both proxies
# keep up to 32 idle shop connections per worker, which count as held.
#
# Settings (environment):
#   COUNT (1000), SIZE (1048576), RATE (4096), SLOW (20), ROUNDS (3), PROXY_CPUS (2)
#   OURS_CMD   how to start our proxy; run by bash with PORT and TARGET set. Default:
#              the proxy-bench-server built here, with its default buffering settings
#              and TMPDIR pointing at a private directory.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
export SERVER_CPUS=${PROXY_CPUS:-2}
source "$here/../lib.sh"

COUNT=${COUNT:-1000}
SIZE=${SIZE:-1048576}
RATE=${RATE:-4096}
SLOW=${SLOW:-20}
ROUNDS=${ROUNDS:-3}
((SLOW >= 4)) || bench_die "SLOW must be at least 4 seconds"

bench_need nginx ss taskset python3 curl
bench_init proxy-slow
((COUNT + 1000 < $(ulimit -n))) || bench_die "open-file limit $(ulimit -n) is too low for $COUNT clients"
bench_build proxy-bench-server stub-shop
SF_STUB=$BENCH_BUILD/stub-shop
bench_start_stub
target="http://127.0.0.1:$STUB_PORT"
dir=$BENCH_DIR

# nginx: the same workers as our threads, the same idle keep-alive connections to the
# shop as our default (PROXY_IDLE_CONNS, 32 per thread), buffering as it comes.
nginx_port=$(bench_free_port)
mkdir -p "$dir/nginx" "$dir/ours-tmp"
chmod 777 "$dir/nginx"
cat >"$dir/nginx.conf" <<CONF
worker_processes $SERVER_CPUS;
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
    server 127.0.0.1:$STUB_PORT;
    keepalive 32;
  }
  server {
    listen 127.0.0.1:$nginx_port reuseport backlog=4096;
    location / {
      proxy_pass http://shop;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
taskset -c "$server_set" nginx -c "$dir/nginx.conf" -p "$dir/nginx" -g 'daemon off;' \
  >"$dir/nginx.out" 2>&1 &
nginx_pid=$!
bench_pids+=("$nginx_pid")

ours_port=$(bench_free_port)
if [[ -z ${OURS_CMD:-} ]]; then
  OURS_CMD="$BENCH_BUILD/proxy-bench-server --addr 127.0.0.1:\$PORT --target \$TARGET --threads $SERVER_CPUS"
fi
PORT=$ours_port TARGET=$target TMPDIR=$dir/ours-tmp taskset -c "$server_set" \
  bash -c "exec $OURS_CMD" >"$dir/ours.out" 2>&1 &
ours_pid=$!
bench_pids+=("$ours_pid")

bench_wait_http "$nginx_port" /static/1k
bench_wait_http "$ours_port" /static/1k

# RSS in KiB of a proxy: ours is one process, nginx its master and workers.
rss_kib() {
  local pids=$1
  [[ $1 == "$nginx_pid" ]] && pids="$nginx_pid $(ps -o pid= --ppid "$nginx_pid" | tr '\n' ' ')"
  # shellcheck disable=SC2086
  for p in $pids; do awk '/^VmRSS/ { print $2 }' "/proc/$p/status" 2>/dev/null; done |
    awk '{ s += $1 } END { print s + 0 }'
}
# Open files of a proxy in its temporary directory (deleted ones included).
temp_files() {
  local pids=$1 tdir=$2
  [[ $1 == "$nginx_pid" ]] && pids="$nginx_pid $(ps -o pid= --ppid "$nginx_pid" | tr '\n' ' ')"
  # shellcheck disable=SC2086
  for p in $pids; do find "/proc/$p/fd" -maxdepth 1 -lname "$tdir/*" 2>/dev/null; done | wc -l
}
# The proxy's ESTABLISHED connections to the shop's port (both proxies keep idle ones).
shop_conns() {
  local pids=$1 pat
  [[ $1 == "$nginx_pid" ]] && pids="$nginx_pid $(ps -o pid= --ppid "$nginx_pid" | tr '\n' ' ')"
  pat=$(for p in $pids; do printf 'pid=%s,|' "$p"; done)
  ss -Htnp state established "( dport = :$STUB_PORT )" | grep -cE "${pat%|}" || true
}

# Warm both: one large answer each, so the baseline holds what serving needs.
for port in "$ours_port" "$nginx_port"; do
  curl -fso /dev/null "http://127.0.0.1:$port/bytes/$SIZE"
done

results=$dir/results
: >"$results"
one_run() {
  local who=$1 pid port tdir out client base samples=() conns=() files=() line after
  if [[ $who == ours ]]; then
    pid=$ours_pid port=$ours_port tdir=$dir/ours-tmp
  else
    pid=$nginx_pid port=$nginx_port tdir=$dir/nginx/proxy
  fi
  base=$(rss_kib "$pid")
  out=$dir/$who.clients
  taskset -c "$load_set" python3 "$here/slow_readers.py" --port "$port" --count "$COUNT" \
    --path "/bytes/$SIZE" --rate "$RATE" --slow "$SLOW" >"$out" 2>&1 &
  client=$!
  bench_pids+=("$client")
  for _ in $(seq 1 600); do
    grep -q '^reading' "$out" && break
    kill -0 "$client" 2>/dev/null || bench_die "$who: clients failed: $(cat "$out")"
    sleep 0.1
  done
  sleep 2
  for _ in $(seq 1 $((SLOW - 3))); do
    grep -q '^fast' "$out" && break
    conns+=("$(shop_conns "$pid")")
    samples+=("$(rss_kib "$pid")")
    files+=("$(temp_files "$pid" "$tdir")")
    sleep 1
  done
  wait "$client" || bench_die "$who: clients failed: $(cat "$out")"
  line=$(grep '^done ' "$out") || bench_die "$who: clients did not finish: $(cat "$out")"
  sleep 3
  after=$(rss_kib "$pid")
  # who conns rss_base rss_during rss_after temp_files complete_of_count
  echo "$who $(bench_median "${conns[@]}") $base $(bench_median "${samples[@]}") $after" \
    "$(bench_median "${files[@]}") $(awk '{ print $4 "/" $2 }' <<<"$line") $(shop_conns "$pid")" >>"$results"
}

for round in $(seq 1 "$ROUNDS"); do
  # Alternate who goes first, so neither always runs on a warmer machine.
  if ((round % 2)); then order="ours nginx"; else order="nginx ours"; fi
  for who in $order; do
    one_run "$who"
    echo "round $round $(tail -n 1 "$results")" >&2
  done
done

echo
echo "Slow readers: $COUNT clients x $SIZE bytes at $RATE B/s for ${SLOW}s, then the rest at full speed"
echo "ours / nginx proxy_pass (default buffering), same stand-in shop; cores: $BENCH_NCPU (proxy $SERVER_CPUS on $server_set); $ROUNDS rounds; medians"
awk -v rounds="$ROUNDS" '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { t = a[i]; a[i] = a[j]; a[j] = t }
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { conns[$1] = conns[$1] " " $2; base[$1] = base[$1] " " $3; during[$1] = during[$1] " " ($4 - $3)
    after[$1] = after[$1] " " ($5 - $3); files[$1] = files[$1] " " $6; done[$1] = done[$1] " " $7
    idle[$1] = idle[$1] " " $8; first[$1] = first[$1] == "" ? $3 : first[$1]; last[$1] = $5 }
  function row(name, o, n, unit, scale) {
    o = median(o) / scale; n = median(n) / scale
    printf "%-44s %12.1f %12.1f %8s\n", name " (" unit ")", o, n, (n > 0 ? sprintf("%.2fx", o / n) : "-")
  }
  END {
    printf "%-44s %12s %12s %8s\n", "", "ours", "nginx", "ratio"
    row("shop connections held, slow phase", conns["ours"], conns["nginx"], "count", 1)
    row("RSS growth during the slow phase", during["ours"], during["nginx"], "MiB", 1024)
    row("RSS growth 3 s after the last client", after["ours"], after["nginx"], "MiB", 1024)
    row("RSS before the run", base["ours"], base["nginx"], "MiB", 1024)
    row("temporary files open, slow phase", files["ours"], files["nginx"], "count", 1)
    row("shop connections 3 s after", idle["ours"], idle["nginx"], "count", 1)
    printf "%-44s %12s %12s\n", "RSS first round before -> last after (MiB)", sprintf("%.1f->%.1f", first["ours"] / 1024, last["ours"] / 1024), sprintf("%.1f->%.1f", first["nginx"] / 1024, last["nginx"] / 1024)
    printf "%-44s %12s %12s\n", "answers complete (per round)", done["ours"], done["nginx"]
  }' "$results"
