#!/usr/bin/env bash
# Faults of the real shop under load: PrestaShop from scripts/prestashop.sh (Apache with
# mod_php, its own MariaDB) behind the service, wrk loading our pages and the shop's,
# and pollers noting every answer a shopper gets. Each fault says what shoppers got
# (status counts, answer times) on our pages and on the shop's, and how fast each
# recovered; the report goes to SHOP_FAULTS_REPORT and standard output. The exit status
# is 0 only when every check passed.
#
#   bench/shop-faults.sh [fault ...]
#
# Faults (default: all, in this order):
#   apache     Apache restarted (SIGHUP: its workers killed, requests in flight cut)
#   workers    PHP workers saturated: Apache with MaxRequestWorkers SHOP_WORKERS (4) and
#              64 connections on the shop's home page for 20 s
#   database   the shop's MariaDB stopped for SHOP_DB_OUTAGE seconds (60), then started
#
# Settings (environment): SF_SHOP_DIR (.tmp/shop-soak, its own install), SHOP_WORKERS,
# SHOP_DB_OUTAGE, SHOP_FAULTS_REPORT (.tmp/soak/shop-faults.md), SF_RELEASE (the build).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
source "$bench_root/scripts/lib/ports.sh"

faults=("$@")
((${#faults[@]})) || faults=(apache workers database)
SHOP_WORKERS=${SHOP_WORKERS:-4}
SHOP_DB_OUTAGE=${SHOP_DB_OUTAGE:-60}
report=${SHOP_FAULTS_REPORT:-$bench_root/.tmp/soak/shop-faults.md}
mkdir -p "$(dirname "$report")"

bench_need wrk curl python3 apache2 mariadb
bench_init shop-faults
[[ -x $SF_BIN ]] || bench_die "build first (make build)"

export SF_SHOP_DIR=${SF_SHOP_DIR:-$bench_root/.tmp/shop-soak}
mkdir -p "$SF_SHOP_DIR"
port=$(free_port "$SF_SHOP_DIR/service-port") || bench_die "no free port"
echo "$port" >"$SF_SHOP_DIR/service-port"
export SF_SHOP_DOMAIN=127.0.0.1:$port
conf=$SF_SHOP_DIR/apache/httpd.conf
# Guests without a connection row (the installer's data has some of its own).
orphan_sql="SELECT COUNT(*) FROM ps_guest g LEFT JOIN ps_connections c ON c.id_guest = g.id_guest WHERE c.id_connections IS NULL"
shop_db() { mariadb --defaults-file="$SF_SHOP_DIR/mariadb/client.cnf" prestashop -N -e "$1"; }
shop_mariadb() { SF_MARIADB_DIR=$SF_SHOP_DIR/mariadb "$bench_root/scripts/mariadb.sh" "$@"; }

finish() {
  bench_cleanup
  (cd "$bench_root" && ./scripts/prestashop.sh stop >/dev/null 2>&1) || true
}
trap finish EXIT

(cd "$bench_root" && taskset -c "$peer_set" ./scripts/prestashop.sh start) >"$BENCH_DIR/shop.out" 2>&1 ||
  bench_die "the shop did not start: $(tail -n 5 "$BENCH_DIR/shop.out")"
while IFS='=' read -r key value; do
  [[ -n $key ]] && export "$key=$value"
done < <(cd "$bench_root" && ./scripts/prestashop.sh env)

(
  cd "$bench_root" || exit 1
  # No access records (gigabytes at these rates); warnings and errors stay in service.out.
  exec env APP_ADDR="$SF_SHOP_DOMAIN" METRICS_ADDR= LOG_LEVEL=warn taskset -c "$server_set" "$SF_BIN" \
    >"$BENCH_DIR/service.out" 2>"$BENCH_DIR/service.err"
) &
SF_PID=$!
bench_pids+=("$SF_PID")
base=http://$SF_SHOP_DOMAIN
for _ in $(seq 1 300); do
  curl -sf -o /dev/null --max-time 1 "$base/readyz" && break
  kill -0 "$SF_PID" 2>/dev/null || bench_die "the service exited: $(tail -n 5 "$BENCH_DIR/service.out")"
  sleep 0.1
done

# Our pages (rendered here) and the shop's (passed through), warmed once.
product=/en/men/1-1-hummingbird-printed-t-shirt.html
category=/en/3-clothes
home=/en/
for p in "$product" "$category" "$home"; do
  [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 30 "$base$p") == 200 ]] || bench_die "$p does not answer 200"
done
cookie=$(bench_first_visit_cookie "$base$product")
[[ -n $cookie ]] || bench_die "the first visit set no cookie"

passed=0
failures=()
rows=()
check() { # check <ok: 0/1> <text>
  if [[ $1 == 1 ]]; then
    echo "  ok    $2"
    passed=$((passed + 1))
  else
    echo "  FAIL  $2"
    failures+=("$current: $2")
  fi
}
is() { awk "BEGIN { print ($1) ? 1 : 0 }"; }
now_ms() { date +%s%3N; }
# with_paths "PATHS" cmd...: runs cmd with SF_PATHS (bench/summary.lua takes them in turn).
with_paths() {
  export SF_PATHS=$1
  shift
  "$@"
}
# One report row: fault, page, answers during the fault, time p50/p99, recovery.
row() { rows+=("| $current | $1 | $2 | $3 | $4 |"); }

# Pollers on our product page (returning visitor), a first visit to it, the shop's home
# page, and readiness, for one fault; $1: a name for the logs.
start_pollers() {
  local d=$BENCH_DIR/$1
  mkdir -p "$d"
  : >"$d/ours" && : >"$d/first" && : >"$d/shop" && : >"$d/ready"
  spawn pp1 /dev/null poll "$d/ours" "$base$product" -H "Cookie: $cookie"
  spawn pp2 /dev/null poll_first "$d/first" "$base$category"
  spawn pp3 /dev/null poll "$d/shop" "$base$home" -H "Cookie: $cookie"
  spawn pp4 /dev/null poll "$d/ready" "$base/readyz"
  poll_dir=$d
}
stop_pollers() { for p in "$pp1" "$pp2" "$pp3" "$pp4"; do bench_stop "$p"; done; }

# What one poller saw in [from, to), and how long after `since` (default: from) its
# answers were 200 for good; `what` names that moment.
report_poller() { # name file from to [since what]
  local counts p50 p99 rec since=${5:-$3} what=${6:-the fault began}
  counts=$(status_counts "$2" "$3" "$4")
  p50=$(poll_latency "$2" "$3" "$4" 50)
  p99=$(poll_latency "$2" "$3" "$4" 99)
  rec=$(recovered_after "$2" "$since")
  echo "  $1: $counts; p50 $p50 ms, p99 $p99 ms; 200 for good $rec ms after $what"
  row "$1" "$counts" "$p50 / $p99 ms" "$rec ms after $what"
}

# The wrk run's own summary (every request of the load, the fault included), as a row.
report_load() { # what file
  local rps p50 p99 errs bad
  read -r rps p50 p99 errs bad <"$2" || true
  echo "  load ($1): ${rps:-?} req/s, p50 ${p50:-?} ms, p99 ${p99:-?} ms, ${errs:-?} socket errors, ${bad:-?} answers not 2xx/3xx"
  row "load: $1" "${rps:-?} req/s, ${errs:-?} socket errors, ${bad:-?} not 2xx/3xx" "${p50:-?} / ${p99:-?} ms" "-"
}

wait_shop() { # until Apache answers the home page directly
  for _ in $(seq 1 300); do
    [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 5 -H "Host: $SF_SHOP_DOMAIN" "$PRESTASHOP_PROXY_TARGET$home") == 200 ]] && return 0
    sleep 0.1
  done
  return 1
}

fault_apache() {
  local load t0 t1
  start_pollers apache
  spawn load "$poll_dir/load" with_paths "$product $category $home" bench_wrk 32 20s "$base/" -H "Cookie: $cookie"
  sleep 5
  t0=$(now_ms)
  apache2 -f "$conf" -k restart
  wait_shop || true
  t1=$(now_ms)
  sleep 8
  stop_pollers
  wait "$load" || true
  echo "  Apache restarted (answering again directly after $((t1 - t0)) ms)"
  # The 10 s from the restart: what a shopper saw while it went and came back.
  report_load "32 connections, our pages and the shop's home, 20 s" "$poll_dir/load"
  report_poller "our product page" "$poll_dir/ours" "$t0" "$((t0 + 10000))"
  report_poller "first visits (our category page)" "$poll_dir/first" "$t0" "$((t0 + 10000))"
  report_poller "the shop's home page" "$poll_dir/shop" "$t0" "$((t0 + 10000))"
  local ours_ok ours_n
  read -r ours_ok ours_n < <(share "$poll_dir/ours" "$t0" "$(now_ms)" 200)
  check "$(is "$ours_n > 0 && $ours_ok == $ours_n")" "our pages answer 200 throughout ($ours_ok of $ours_n)"
  # What the shop's own pages do while Apache and PHP come back is the shop's: measured
  # above; the service must only pass it on and let go when the shop is back.
  local back
  back=$(recovered_after "$poll_dir/shop" "$t0")
  check "$(is "$back >= 0 && $back <= 30000")" "the shop's pages are 200 again once it is back ($back ms)"
}

fault_workers() {
  local load t0 t1 saved=$BENCH_DIR/httpd.conf.saved
  cp "$conf" "$saved"
  sed -i -e "s/^StartServers .*/StartServers 2/" -e "s/^MinSpareServers .*/MinSpareServers 1/" \
    -e "s/^MaxSpareServers .*/MaxSpareServers $SHOP_WORKERS/" \
    -e "s/^MaxRequestWorkers .*/ServerLimit $SHOP_WORKERS\nMaxRequestWorkers $SHOP_WORKERS/" "$conf"
  apache2 -f "$conf" -k restart
  wait_shop || bench_die "Apache did not come back with $SHOP_WORKERS workers"
  POLL_MAX_TIME=30 start_pollers workers
  sleep 3
  t0=$(now_ms)
  spawn load "$poll_dir/load" bench_wrk 64 20s "$base$home" -H "Cookie: $cookie"
  wait "$load" || true
  t1=$(now_ms)
  sleep 8
  stop_pollers
  cp "$saved" "$conf"
  apache2 -f "$conf" -k restart
  wait_shop || bench_die "Apache did not come back with its own settings"
  report_load "64 connections on the shop's home page, $SHOP_WORKERS PHP workers, 20 s" "$poll_dir/load"
  report_poller "our product page" "$poll_dir/ours" "$t0" "$t1"
  report_poller "first visits (our category page)" "$poll_dir/first" "$t0" "$t1"
  report_poller "the shop's home page" "$poll_dir/shop" "$t0" "$t1"
  local ours_ok ours_n ours_p99
  read -r ours_ok ours_n < <(share "$poll_dir/ours" "$t0" "$t1" 200)
  ours_p99=$(poll_latency "$poll_dir/ours" "$t0" "$t1" 99)
  check "$(is "$ours_n > 0 && $ours_ok == $ours_n")" "our pages answer 200 while the workers are busy ($ours_ok of $ours_n)"
  check "$(is "$ours_p99 < 500")" "and fast (p99 $ours_p99 ms)"
  check "$(is "$(recovered_after "$poll_dir/shop" "$t0") >= 0")" "the shop's pages answer 200 at the end"
}

fault_database() {
  local load t0 t1 t2 guests_before guests_after orphans orphans_before
  start_pollers database
  spawn load "$poll_dir/load" with_paths "$product $category" bench_wrk 32 "$((SHOP_DB_OUTAGE + 25))s" "$base/" -H "Cookie: $cookie"
  sleep 5
  guests_before=$(shop_db "SELECT COUNT(*) FROM ps_guest")
  orphans_before=$(shop_db "$orphan_sql")
  t0=$(now_ms)
  shop_mariadb stop >/dev/null
  sleep "$SHOP_DB_OUTAGE"
  t1=$(now_ms)
  taskset -c "$peer_set" bash -c "SF_MARIADB_DIR=$SF_SHOP_DIR/mariadb $bench_root/scripts/mariadb.sh start" >/dev/null
  t2=$(now_ms)
  sleep 12
  stop_pollers
  wait "$load" || true
  guests_after=$(shop_db "SELECT COUNT(*) FROM ps_guest")
  orphans=$(shop_db "$orphan_sql")
  echo "  the shop's database down $(((t1 - t0) / 1000)) s, started again in $(((t2 - t1) / 1000)) s"
  report_load "32 connections, our product and category pages, $((SHOP_DB_OUTAGE + 25)) s" "$poll_dir/load"
  report_poller "our product page" "$poll_dir/ours" "$t0" "$t1" "$t2" "the server was up"
  report_poller "first visits (our category page)" "$poll_dir/first" "$t0" "$t1" "$t2" "the server was up"
  report_poller "the shop's home page" "$poll_dir/shop" "$t0" "$t1" "$t2" "the server was up"
  report_poller "readiness" "$poll_dir/ready" "$t0" "$t1" "$t2" "the server was up"
  local ours_ok ours_n first_ok first_n cookies back
  read -r ours_ok ours_n < <(share "$poll_dir/ours" "$t0" "$t1" 200)
  read -r first_ok first_n < <(share "$poll_dir/first" "$t0" "$t1" 200)
  cookies=$(awk -v a="$((t0 + 2500))" -v b="$t1" '$1 >= a && $1 < b && $4 > 0 { n++ } END { print n + 0 }' "$poll_dir/first")
  back=$(awk -v t="$t2" '$1 >= t && $2 == 200 && $4 > 0 { print $1 - t; found = 1; exit } END { if (!found) print -1 }' "$poll_dir/first")
  row "new sessions after the start" "-" "-" "$back ms after the server was up"
  row "visitor rows" "$guests_before guests before, $guests_after after" "-" "without a connection: $orphans_before before, $orphans after"
  check "$(is "$ours_n > 0 && $ours_ok == $ours_n")" "our warm pages answer 200 from their last rows throughout ($ours_ok of $ours_n)"
  check "$(is "$first_n > 0 && $first_ok == $first_n && $cookies == 0")" "first visits get the page without a session ($first_ok of $first_n, $cookies cookies)"
  check "$(is "$back >= 0 && $back <= 5000")" "new sessions again within 5 s of the start ($back ms)"
  check "$(is "$(recovered_after "$poll_dir/shop" "$t2") >= 0 && $(recovered_after "$poll_dir/shop" "$t2") <= 10000")" "the shop's pages 200 again within 10 s of the start"
  check "$(is "$guests_after >= $guests_before")" "no visitor row lost ($guests_before -> $guests_after)"
  check "$(is "$orphans == $orphans_before")" "no new guest without its connection ($orphans_before before, $orphans after)"
}

for current in "${faults[@]}"; do
  declare -F "fault_$current" >/dev/null || bench_die "unknown fault $current"
  echo "== $current"
  "fault_$current"
done

{
  echo "# Faults of the real shop under load"
  echo
  echo "PrestaShop 8.1.7 (Apache + mod_php, MariaDB) behind the service on $(nproc) cores ($BENCH_LAYOUT);"
  echo "pollers every 0.1 s (first visits 0.2 s) beside wrk; a poller's answers are counted from the fault's"
  echo "start over 10 s (Apache), the 20 s of load (workers) or the outage (database); the load's own"
  echo "counts cover its whole run."
  echo
  echo "| fault | what | answers during the fault | time p50 / p99 | answers 200 for good |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
} >"$report"
echo
cat "$report"
echo
if ((${#failures[@]})); then
  echo "shop faults: ${#failures[@]} checks failed, $passed passed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "shop faults: all $passed checks passed"
