#!/usr/bin/env bash
# Load, soak and fault runs against the real service, a private MariaDB with the demo
# shop and the stand-in shop. Each scenario is bounded (about a minute at most) and
# prints what it checked; the exit status is 0 only when every check passed.
#
#   bench/soak.sh [scenario ...]
#
# Scenarios (default: all, in this order):
#   mixed     1,000 connections of mixed traffic for SOAK_SECONDS (60), after 10 s of
#             the same load to warm the pools: no errors, no file-descriptor or memory growth
#             between the first and the last 10 s
#   database  the shop's database stopped for SOAK_DB_OUTAGE (60) s under load: warm
#             pages 200 from their last rows throughout, first visits without a session,
#             a page never read 503 with Retry-After, readiness 503 within 2 s and 200
#             within 5 s after it returns, no visitor row lost or half-written, no hang
#   shop      the stand-in shop stopped under load: 502 at once, 200 once it returns
#   slow      1,000 connections that never finish their heads are closed after 5 s
#             without delaying others; clients that vanish mid-download free what
#             they held
#   sigterm   SIGTERM under load: requests in progress complete, new connections are
#             refused, exit status 0 within 10 s
set -euo pipefail
source "$(dirname "$0")/lib.sh"

SOAK_SECONDS=${SOAK_SECONDS:-60}
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(mixed database shop slow sigterm)

bench_need wrk curl taskset python3
bench_init soak
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"

passed=0
failures=()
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

bench_start_db
stub_port=$(bench_free_port)
bench_start_stub "$stub_port"

start_service() {
  # No access records: at these rates they would fill gigabytes of the disk, and no check
  # reads them (warnings and errors still go to service.out).
  bench_start_service LOG_LEVEL=warn
  base="http://127.0.0.1:$SF_PORT"
}
start_service
product=$(bench_first_product_link "$base/en/3-coffee")
[[ -n $product ]] || bench_die "no product link on /en/3-coffee"
cookie=$(bench_first_visit_cookie "$base$product")
[[ -n $cookie ]] || bench_die "the first visit set no cookie"

# Samples "seconds fds rss_mib" of the service every second into $1 until killed.
sample() {
  local t0=$SECONDS
  while kill -0 "$SF_PID" 2>/dev/null; do
    echo "$((SECONDS - t0)) $(bench_fds "$SF_PID") $(bench_rss_mib "$SF_PID")" >>"$1"
    sleep 1
  done
}

scenario_mixed() {
  local samples=$BENCH_DIR/mixed.samples sampler rps p50 p99 errs bad
  local paths="$product /en/3-coffee ${product#/en} /3-coffee /cart /static/1k /healthz /readyz"
  : >"$samples"
  # One continuous load: its first 10 s warm the pools (stopping a load in between
  # would cancel requests in flight and close their database and shop connections),
  # then SOAK_SECONDS are measured; the sampler runs throughout.
  spawn sampler /dev/null sample "$samples"
  read -r rps p50 p99 errs bad < <(SF_PATHS=$paths bench_wrk 1000 "$((SOAK_SECONDS + 10))s" "$base/" -H "Cookie: $cookie")
  bench_stop "$sampler"
  # Drop the warm-up's samples.
  awk '$1 >= 10' "$samples" >"$samples.measured" && mv "$samples.measured" "$samples"
  echo "  1000 connections, ${SOAK_SECONDS} s: $rps req/s, p50 $p50 ms, p99 $p99 ms"
  check "$(is "$errs == 0")" "no socket errors or timeouts ($errs)"
  check "$(is "$bad == 0")" "no answers other than 2xx/3xx ($bad)"
  local n f_fd l_fd f_rss l_rss
  n=$(wc -l <"$samples")
  read -r f_fd f_rss < <(head -n 10 "$samples" | awk '{ f += $2; r += $3 } END { printf "%.0f %.1f\n", f / NR, r / NR }')
  read -r l_fd l_rss < <(tail -n 10 "$samples" | awk '{ f += $2; r += $3 } END { printf "%.0f %.1f\n", f / NR, r / NR }')
  echo "  first 10 s: $f_fd fds, $f_rss MiB; last 10 s: $l_fd fds, $l_rss MiB ($n samples)"
  check "$(is "$l_fd <= $f_fd * 1.05 + 16")" "no file-descriptor growth ($f_fd -> $l_fd)"
  check "$(is "$l_rss <= $f_rss * 1.05 + 2")" "no memory growth ($f_rss -> $l_rss MiB)"
  check "$(is "$(kill -0 "$SF_PID" 2>/dev/null && echo 1 || echo 0) == 1")" "the service still runs"
}

# The shop's database stopped for SOAK_DB_OUTAGE seconds (60) under load. Warm pages stay
# 200 from their last rows throughout (CATALOG_STALE_IF_ERROR), first visits get the page
# without a session, a page never read answers 503 with Retry-After, readiness says 503;
# once it is back, readiness and new sessions return within seconds, and no visitor row
# written before the stop is lost, none left without its connection.
scenario_database() {
  local ready=$BENCH_DIR/db.ready pages=$BENCH_DIR/db.pages first=$BENCH_DIR/db.first
  local outage=${SOAK_DB_OUTAGE:-60} load p1 p2 p3 down up cold
  : >"$ready"
  : >"$pages"
  : >"$first"
  # A product whose page nobody asked for yet: its rows are not in memory.
  cold=$(curl -fsS --max-time 10 "$base/en/3-coffee" | grep -o '<a class="product-card-link" href="[^"]*"' |
    sed -e 's/.*href="//' -e 's/"$//' -e 's#^https\?://[^/]*##' | tail -n 1)
  [[ -n $cold && $cold != "$product" ]] || bench_die "no second product on /en/3-coffee"
  spawn load "$BENCH_DIR/db.load" bench_wrk 64 "$((outage + 25))s" "$base$product" -H "Cookie: $cookie"
  spawn p1 /dev/null poll "$ready" "$base/readyz"
  spawn p2 /dev/null poll "$pages" "$base$product" -H "Cookie: $cookie"
  spawn p3 /dev/null poll_first "$first" "$base$product"
  sleep 5
  local guests_before orphans_before
  local orphan_sql="SELECT COUNT(*) FROM ps_guest g LEFT JOIN ps_connections c ON c.id_guest = g.id_guest WHERE c.id_connections IS NULL"
  guests_before=$(bench_sql "SELECT COUNT(*) FROM ps_guest")
  orphans_before=$(bench_sql "$orphan_sql")
  "$bench_root/scripts/mariadb.sh" stop
  down=$(date +%s%3N)
  sleep 5
  local cold_head cold_status cold_retry
  cold_head=$(curl -s -o /dev/null -D - --max-time 10 -w 'SFSTATUS %{http_code}\n' "$base$cold")
  cold_status=$(sed -n 's/^SFSTATUS //p' <<<"$cold_head")
  cold_retry=$(tr -d '\r' <<<"$cold_head" | sed -n 's/^[Rr]etry-[Aa]fter: //p')
  sleep "$((outage - 5))"
  local restart
  restart=$(date +%s%3N)
  taskset -c "$peer_set" "$bench_root/scripts/mariadb.sh" start
  up=$(date +%s%3N)
  sleep 10
  bench_stop "$p1"
  bench_stop "$p2"
  bench_stop "$p3"
  bench_stop "$load"
  local to503 to200 pok ptotal fok ftotal fcookies session_back hung guests_after orphans
  to503=$(first_after "$ready" "$down" 503)
  to200=$(first_after "$ready" "$up" 200)
  read -r pok ptotal < <(share "$pages" "$down" "$restart" 200)
  read -r fok ftotal < <(share "$first" "$down" "$restart" 200)
  fcookies=$(awk -v a="$((down + 2500))" -v b="$restart" '$1 >= a && $1 < b && $4 > 0 { n++ } END { print n + 0 }' "$first")
  session_back=$(awk -v t="$up" '$1 >= t && $2 == 200 && $4 > 0 { print $1 - t; found = 1; exit } END { if (!found) print -1 }' "$first")
  hung=$(($(hangs "$ready") + $(hangs "$pages")))
  guests_after=$(bench_sql "SELECT COUNT(*) FROM ps_guest")
  orphans=$(bench_sql "$orphan_sql")
  echo "  database down for $(((up - down) / 1000)) s (restart took $(((up - restart) / 1000)) s)"
  check "$(is "$to503 >= 0 && $to503 <= 2000")" "readiness 503 within 2 s of the stop (${to503} ms)"
  check "$(is "$ptotal > 0 && $pok == $ptotal")" "warm pages answer 200 from their last rows throughout ($pok of $ptotal)"
  check "$(is "$ftotal > 0 && $fok == $ftotal && $fcookies == 0")" "first visits get the page without a session ($fok of $ftotal 200, $fcookies cookies)"
  check "$(is "${cold_status:-0} == 503 && ${cold_retry:-0} > 0")" "a page never read answers 503 with Retry-After (${cold_status:-?}, Retry-After ${cold_retry:-none})"
  check "$(is "$to200 >= 0 && $to200 <= 5000")" "readiness 200 again after it returns (${to200} ms)"
  check "$(is "$session_back >= 0 && $session_back <= 5000")" "first visits get a session again after it returns (${session_back} ms)"
  check "$(is "$(tail -n 5 "$pages" | awk '$2 != 200' | wc -l) == 0")" "pages stay 200 afterwards"
  check "$(is "$hung == 0")" "no request hung ($hung ran into the 5 s limit)"
  check "$(is "$guests_after >= $guests_before")" "no visitor row lost ($guests_before before the stop, $guests_after after)"
  check "$(is "$orphans == $orphans_before")" "no new guest without its connection ($orphans_before before, $orphans after)"
}

scenario_shop() {
  local polled=$BENCH_DIR/shop.polled load p stop_at up
  : >"$polled"
  spawn load "$BENCH_DIR/shop.load" bench_wrk 64 20s "$base/static/1k"
  spawn p /dev/null poll "$polled" "$base/cart"
  sleep 4
  bench_stop "$STUB_PID"
  stop_at=$(date +%s%3N)
  sleep 6
  local restart
  restart=$(date +%s%3N)
  bench_start_stub "$stub_port"
  up=$(date +%s%3N)
  sleep 5
  bench_stop "$p"
  bench_stop "$load"
  local k n back slow
  read -r k n < <(share "$polled" $((stop_at + 300)) "$restart" 502)
  slow=$(awk -v a="$stop_at" -v b="$restart" '$1 >= a && $1 < b && $3 + 0 > 1 { n++ } END { print n + 0 }' "$polled")
  back=$(first_after "$polled" "$up" 200)
  check "$(is "$n > 0 && $k == $n")" "proxied requests get 502 while the shop is down ($k of $n)"
  check "$(is "$slow == 0")" "each 502 comes at once (answers slower than 1 s: $slow)"
  check "$(is "$back >= 0 && $back <= 2000")" "200 again once the shop returns (${back} ms)"
}

scenario_slow() {
  local out=$BENCH_DIR/slow.out before during clients fds0
  read -r _ _ before _ _ < <(bench_wrk 16 5s "$base/healthz")
  taskset -c "$load_set" python3 "$bench_root/bench/clients.py" slow --port "$SF_PORT" \
    --count 1000 --wait 15 >"$out" 2>&1 &
  clients=$!
  bench_pids+=("$clients")
  sleep 1
  read -r _ _ during _ _ < <(bench_wrk 16 3s "$base/healthz")
  wait "$clients" || true
  local closed total med max
  read -r _ closed _ total med max <"$out" || true
  echo "  /healthz p99 before $before ms, while 1000 heads hang $during ms"
  check "$(is "${closed:-0} == 1000")" "all 1000 unfinished heads were closed (${closed:-0} of ${total:-?})"
  check "$(is "${med:-0} >= 4.5 && ${max:-99} <= 7.5")" "closed after about 5 s (median ${med:-?} s, last ${max:-?} s)"
  check "$(is "$during <= $before * 3 + 5")" "other requests are not delayed (p99 $before -> $during ms)"

  # Downloads through the proxy whose clients reset the connection after 1 MiB, twice:
  # the second round must not grow what the first one left.
  sleep 1
  fds0=$(bench_fds "$SF_PID")
  local round fds1 rss=()
  for round in 1 2; do
    taskset -c "$load_set" python3 "$bench_root/bench/clients.py" vanish --port "$SF_PORT" \
      --count 200 --path /bytes/1073741824 --read 1048576 >"$out" 2>&1 || true
    for _ in $(seq 1 50); do
      fds1=$(bench_fds "$SF_PID")
      ((fds1 <= fds0 + 8)) && break
      sleep 0.1
    done
    check "$(grep -c '^vanished 200' "$out")" "round $round: 200 clients vanished mid-download"
    check "$(is "$fds1 <= $fds0 + 8")" "round $round: their connections, client and shop side, are released within 5 s ($fds0 -> $fds1 fds)"
    rss+=("$(bench_rss_mib "$SF_PID")")
  done
  check "$(is "${rss[1]} <= ${rss[0]} + 2")" "the second round leaves no more memory than the first (${rss[0]} -> ${rss[1]} MiB)"
  check "$(is "$(curl -s -o /dev/null -w '%{http_code}' --max-time 5 "$base/static/1k") == 200")" "the proxy still answers"
}

scenario_sigterm() {
  local dir=$BENCH_DIR/sigterm load i t0 status elapsed rc refused=0 ok=0 slow=()
  mkdir -p "$dir"
  spawn load "$dir/load" bench_wrk 64 20s "$base/static/1k"
  for i in $(seq 1 20); do
    curl -s -o /dev/null --max-time 15 -w '%{http_code}' "$base/slow?ms=3000" >"$dir/$i" &
    slow+=($!)
  done
  sleep 1
  t0=$(date +%s%3N)
  kill -TERM "$SF_PID"
  sleep 0.5
  for i in $(seq 1 5); do
    rc=0
    curl -s -o /dev/null --max-time 2 "$base/healthz" || rc=$?
    ((rc == 7)) && refused=$((refused + 1))
  done
  status=0
  wait "$SF_PID" || status=$?
  elapsed=$(($(date +%s%3N) - t0))
  for i in "${slow[@]}"; do wait "$i" || true; done
  bench_stop "$load"
  for i in $(seq 1 20); do [[ $(cat "$dir/$i") == 200 ]] && ok=$((ok + 1)); done
  check "$(is "$ok == 20")" "requests in progress completed ($ok of 20 slow requests got 200)"
  check "$(is "$refused == 5")" "new connections are refused after the signal ($refused of 5)"
  check "$(is "$status == 0")" "exit status 0 ($status)"
  check "$(is "$elapsed <= 10000")" "exited within 10 s (${elapsed} ms)"
}

for current in "${scenarios[@]}"; do
  declare -F "scenario_$current" >/dev/null || bench_die "unknown scenario $current"
  echo "== $current"
  kill -0 "${SF_PID:-0}" 2>/dev/null || start_service
  "scenario_$current"
done

echo
if ((${#failures[@]})); then
  echo "soak: ${#failures[@]} checks failed, $passed passed:"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "soak: all $passed checks passed"
