# shellcheck shell=bash disable=SC2034
# Shared plumbing for the benchmark and soak scripts (sourced, not run):
# CPU sets, a private MariaDB with the demo shop, the stand-in shop, the service,
# wrk runs read through a Lua summary, medians, and the rows of the result table.
#
# Settings (environment):
#   BENCH_BUILD      build tree of the benchmark programs (default build/bench)
#   SF_RELEASE       build tree of the service and the stand-in shop (default build/release)
#   SERVER_CPUS      CPUs given to the server under test (default: 4 on 12 or more, else a third)
#   SF_BENCH_ROWS    file the result rows are appended to (set by bench/report.sh)

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_BUILD=${BENCH_BUILD:-build/bench}
SF_RELEASE=${SF_RELEASE:-build/release}
[[ $BENCH_BUILD == /* ]] || BENCH_BUILD=$bench_root/$BENCH_BUILD
[[ $SF_RELEASE == /* ]] || SF_RELEASE=$bench_root/$SF_RELEASE
SF_BIN=$SF_RELEASE/storefront-proxy
SF_STUB=$SF_RELEASE/stub-shop

bench_die() {
  echo "bench: $*" >&2
  exit 1
}

bench_need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || bench_die "$t is missing (make deps)"
  done
}

# CPU layout: the server under test, the peers (MariaDB, stand-in shop) and the load
# generator each get their own CPUs, so a ratio compares like with like.
bench_cpus() {
  local ncpu
  ncpu=$(nproc)
  BENCH_NCPU=$ncpu
  if ((ncpu >= 6)); then
    SERVER_CPUS=${SERVER_CPUS:-$((ncpu >= 12 ? 4 : ncpu / 3))}
    PEER_CPUS=$((ncpu >= 12 ? 4 : ncpu / 3))
    server_set="0-$((SERVER_CPUS - 1))"
    peer_set="$SERVER_CPUS-$((SERVER_CPUS + PEER_CPUS - 1))"
    load_set="$((SERVER_CPUS + PEER_CPUS))-$((ncpu - 1))"
    LOAD_CPUS=$((ncpu - SERVER_CPUS - PEER_CPUS))
  else
    SERVER_CPUS=${SERVER_CPUS:-$ncpu}
    PEER_CPUS=$ncpu
    LOAD_CPUS=$ncpu
    server_set="0-$((ncpu - 1))" peer_set=$server_set load_set=$server_set
  fi
  BENCH_LAYOUT="server $SERVER_CPUS on $server_set, MariaDB and stand-in shop on $peer_set, load on $load_set"
}

# A private work directory and the processes to stop at the end.
bench_init() {
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
  BENCH_DIR=$(mktemp -d "/tmp/sf-$1.XXXXXX")
  chmod 755 "$BENCH_DIR"
  bench_pids=()
  bench_db_started=0
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
  bench_cpus
}

bench_cleanup() {
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${bench_pids[@]}"; do wait "$p" 2>/dev/null || true; done
  if ((bench_db_started)); then "$bench_root/scripts/mariadb.sh" stop >/dev/null 2>&1 || true; fi
  [[ -n ${BENCH_KEEP:-} ]] || rm -rf "$BENCH_DIR"
}

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until GET $2 on port $1 answers at all (any status).
bench_wait_http() {
  local port=$1 path=${2:-/healthz}
  for _ in $(seq 1 300); do
    curl -so /dev/null --max-time 1 "http://127.0.0.1:$port$path" && return 0
    sleep 0.05
  done
  bench_die "nothing answers on port $port"
}

# The private MariaDB (on the peer CPUs) with the demo shop and an empty own database.
# Sets BENCH_DSN (root DSN), SHOP_DSN and APP_DSN.
bench_start_db() {
  export SF_MARIADB_DIR=${SF_BENCH_MARIADB_DIR:-$bench_root/.tmp/mariadb-bench}
  taskset -c "$peer_set" "$bench_root/scripts/mariadb.sh" start
  bench_db_started=1
  BENCH_DSN=$("$bench_root/scripts/mariadb.sh" dsn)
  "$bench_root/scripts/load-demo-db.sh" --replace "$BENCH_DSN" sf_bench_shop >/dev/null
  # PrestaShop's own product rule, as a real shop has it: product links carry the id,
  # so the pages the service links to are the pages it renders.
  bench_sql "INSERT INTO ps_configuration (name, value, date_add, date_upd) VALUES
    ('PS_ROUTE_product_rule', '{category:/}{id}{-:id_product_attribute}-{rewrite}{-:ean13}.html', NOW(), NOW())"
  "$bench_root/scripts/mysql.sh" "$BENCH_DSN" -e \
    'DROP DATABASE IF EXISTS sf_bench_app; CREATE DATABASE sf_bench_app'
  SHOP_DSN="${BENCH_DSN%/}/sf_bench_shop?charset=utf8mb4&parseTime=true&loc=UTC"
  APP_DSN="${BENCH_DSN%/}/sf_bench_app?charset=utf8mb4&parseTime=true&loc=UTC"
}

# Runs SQL against the demo shop database.
# With sql_mode '' as the shop's sessions have it, so rows may name only some columns.
bench_sql() {
  "$bench_root/scripts/mysql.sh" "${BENCH_DSN%/}/sf_bench_shop" --batch --skip-column-names \
    --init-command="SET SESSION sql_mode=''" -e "$1"
}

# The stand-in shop on the peer CPUs; sets STUB_PORT and STUB_PID. $1: a fixed port (optional).
bench_start_stub() {
  local port=${1:-0} out=$BENCH_DIR/stub.out
  : >"$out"
  taskset -c "$peer_set" "$SF_STUB" --addr "127.0.0.1:$port" --threads "${PEER_CPUS:-2}" >"$out" 2>&1 &
  STUB_PID=$!
  bench_pids+=("$STUB_PID")
  for _ in $(seq 1 200); do
    grep -q '^listening ' "$out" && break
    sleep 0.05
  done
  STUB_PORT=$(sed -n 's/^listening .*:\([0-9]*\)$/\1/p' "$out")
  [[ -n $STUB_PORT ]] || bench_die "stub-shop did not start: $(cat "$out")"
}

# The service on the server CPUs; sets SF_PORT and SF_PID (the subshell execs env, env
# execs taskset and taskset the binary, so the pid is the service's). Its logs go to
# $BENCH_DIR/service.out and .err. Extra VAR=value arguments go to its environment;
# SF_SERVICE_BIN and SF_SERVICE_ARGS (words) start another program the same way. The
# metrics listener is off (BENCH_METRICS_ADDR turns it on), so a service already running
# on this machine does not stop the start.
bench_start_service() {
  [[ -s $BENCH_DIR/cookie-key ]] || "$bench_root/scripts/new-cookie-key.sh" >"$BENCH_DIR/cookie-key"
  SF_PORT=${SF_PORT_FIXED:-$(bench_free_port)}
  (
    cd "$bench_root" || exit 1
    exec env APP_ADDR="127.0.0.1:$SF_PORT" \
      PRESTASHOP_PROXY_TARGET="http://127.0.0.1:$STUB_PORT" \
      PRESTASHOP_DB_DSN="$SHOP_DSN" APP_DB_DSN="$APP_DSN" \
      PRESTASHOP_COOKIE_KEY="$(cat "$BENCH_DIR/cookie-key")" \
      PRESTASHOP_BASE_URL="http://127.0.0.1:$SF_PORT" \
      METRICS_ADDR="${BENCH_METRICS_ADDR:-}" STOREFRONT_THEME="${STOREFRONT_THEME:-own}" \
      "$@" taskset -c "$server_set" "${SF_SERVICE_BIN:-$SF_BIN}" ${SF_SERVICE_ARGS:-} \
      >"$BENCH_DIR/service.out" 2>"$BENCH_DIR/service.err"
  ) &
  SF_PID=$!
  bench_pids+=("$SF_PID")
  for _ in $(seq 1 300); do
    curl -so /dev/null --max-time 1 "http://127.0.0.1:$SF_PORT/healthz" && return 0
    kill -0 "$SF_PID" 2>/dev/null || bench_die "the service exited: $(tail -n 5 "$BENCH_DIR/service.out" "$BENCH_DIR/service.err")"
    sleep 0.05
  done
  bench_die "the service does not answer on port $SF_PORT"
}

# Stops a process started here and waits for it.
bench_stop() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# wrk at $1 connections for $2 against URL $3, on the load CPUs. Further arguments go to
# wrk (for example -H 'Cookie: ...'). Prints "requests/s p50_ms p99_ms errors non2xx".
bench_wrk() {
  local conns=$1 dur=$2 url=$3 threads
  shift 3
  threads=$((LOAD_CPUS < conns ? LOAD_CPUS : conns))
  taskset -c "$load_set" wrk -t "$threads" -c "$conns" -d "$dur" --timeout 10s \
    -s "$bench_root/bench/summary.lua" "$@" "$url" | sed -n 's/^SFRESULT //p'
}

# Median of the numbers given as arguments.
bench_median() {
  printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END {
    if (NR == 0) { print 0; exit }
    if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

# Memory of a process in MiB: VmRSS (now) or VmHWM (peak).
bench_rss_mib() { awk '/^VmRSS/ { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status"; }
bench_hwm_mib() { awk '/^VmHWM/ { printf "%.1f\n", $2 / 1024 }' "/proc/$1/status"; }
bench_fds() { ls "/proc/$1/fd" 2>/dev/null | wc -l; }
# CPU time (user + system) a process has used, in milliseconds.
bench_cpu_ms() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.0f\n", ($12 + $13) * 1000 / hz }' "/proc/$1/stat"
}

# One result row: section, what, measured, target, verdict ("ok", "MISSED" or "").
bench_row() {
  local line
  line=$(printf '%s\t%s\t%s\t%s\t%s' "$1" "$2" "$3" "${4:-}" "${5:-}")
  echo "$line" | tr '\t' '|' | sed 's/|/ | /g' >&2
  [[ -z ${SF_BENCH_ROWS:-} ]] || echo "$line" >>"$SF_BENCH_ROWS"
}

# "ok" when $1 >= $2 (or <= with $3 = le), else "MISSED".
bench_verdict() {
  awk -v v="$1" -v t="$2" -v op="${3:-ge}" 'BEGIN {
    ok = (op == "le") ? (v + 0 <= t + 0) : (v + 0 >= t + 0); print ok ? "ok" : "MISSED" }'
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", (b + 0 > 0) ? a / b : 0 }'; }

# Builds benchmark programs (configuring the benchmark tree the first time).
bench_build() {
  if [[ ! -f $BENCH_BUILD/build.ninja ]]; then
    cmake -S "$bench_root" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DSF_TESTS=OFF -DSF_BENCH=ON >/dev/null
  fi
  cmake --build "$BENCH_BUILD" -j "${BENCH_JOBS:-4}" --target "$@" >"${BENCH_DIR:-/tmp}/build.log" 2>&1 ||
    bench_die "building $* failed: $(tail -n 20 "${BENCH_DIR:-/tmp}/build.log")"
}

# The link of the first product card on a rendered category page (path only).
bench_first_product_link() {
  curl -fsS --max-time 10 "$1" | grep -o '<a class="product-card-link" href="[^"]*"' | head -n 1 |
    sed -e 's/.*href="//' -e 's/"$//' -e 's#^https\?://[^/]*##'
}

# The visitor cookie (name=value) the service sets on a first visit to URL $1.
bench_first_visit_cookie() {
  curl -fsS --max-time 10 -o /dev/null -D - "$1" | tr -d '\r' |
    sed -n 's/^[Ss]et-[Cc]ookie: \([^;]*\).*/\1/p' | head -n 1
}

# ---- fault runs: pollers that log each answer, and what their logs say ----

# Polls URL $2 every 0.1 s until killed, logging "t_ms status seconds" to $1; each
# request may take POLL_MAX_TIME seconds (5), then logs status 000.
poll() {
  local out=$1 url=$2
  shift 2
  while :; do
    echo "$(date +%s%3N) $(curl -s -o /dev/null --max-time "${POLL_MAX_TIME:-5}" -w '%{http_code} %{time_total}' "$@" "$url")" >>"$out"
    sleep 0.1
  done
}

# spawn VAR OUT cmd...: runs cmd in the background with its output in OUT; VAR gets its pid.
spawn() {
  local var=$1 out=$2
  shift 2
  "$@" >"$out" 2>&1 &
  bench_pids+=($!)
  printf -v "$var" '%s' $!
}

# Share of polled answers in [from, to) ms with status $4 (and the count).
share() {
  awk -v a="$2" -v b="$3" -v s="$4" '$1 >= a && $1 < b { n++; if ($2 == s) k++ }
    END { printf "%d %d\n", k, n }' "$1"
}
# Milliseconds from $2 to the first answer with status $3 (-1: never).
first_after() {
  awk -v t="$2" -v s="$3" '$1 >= t && $2 == s { print $1 - t; found = 1; exit } END { if (!found) print -1 }' "$1"
}
# Requests that ran into the 5 s client limit (status 000 with ~5 s).
hangs() { awk '$2 == "000" && $3 + 0 >= 4.9 { n++ } END { print n + 0 }' "$1"; }

# Polls URL $2 as a first visit (no cookie) every 0.2 s until killed, logging
# "t_ms status seconds cookies_set" to $1.
poll_first() {
  local out=$1 url=$2 head
  while :; do
    head=$(curl -s -o /dev/null -D - --max-time 5 -w 'SFSTATUS %{http_code} %{time_total}\n' "$url")
    echo "$(date +%s%3N) $(sed -n 's/^SFSTATUS //p' <<<"$head") $(grep -ci '^set-cookie:' <<<"$head")" >>"$out"
    sleep 0.2
  done
}

# The statuses polled in [from, to) ms, as "200:41 502:3" (000: no answer in time).
status_counts() {
  awk -v a="$2" -v b="$3" '$1 >= a && $1 < b { n[$2]++ }
    END { s = ""; for (k in n) s = s (s == "" ? "" : " ") k ":" n[k]; print (s == "" ? "none" : s) }' "$1" |
    tr ' ' '\n' | sort | tr '\n' ' ' | sed 's/ $//'
}
# Milliseconds from $2 until the answers are 200 for good (the first 200 after the last
# other answer; 0 when every answer from $2 on was 200, -1 when the last one was not).
recovered_after() {
  awk -v t="$2" '$1 >= t { if ($2 != 200) { bad = $1; ok = 0 } else if (!ok) { ok = $1 } }
    END { if (bad == "") print 0; else if (!ok) print -1; else print ok - t }' "$1"
}
# The p-th percentile (0-100) of the polled answer times in [from, to), in ms.
poll_latency() {
  awk -v a="$2" -v b="$3" '$1 >= a && $1 < b { print $3 * 1000 }' "$1" | sort -g |
    awk -v p="$4" '{ v[NR] = $1 } END { if (NR == 0) { print "-"; exit } i = int((NR - 1) * p / 100) + 1; printf "%.0f\n", v[i] }'
}
