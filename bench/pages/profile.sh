#!/usr/bin/env bash
# Where a warm page's cost goes: user and system CPU per page (from /proc/<pid>/stat over
# a wrk run), system calls per page (strace -c over a second run; only its counts are
# read) and, with PERF=1, a perf profile of the service (perf.data in PROFILE_OUT).
#
# Settings: PAGE (product or category), PER_PAGE (the shop's products per page, 48), SIGNED (set: a signed-in customer with a cart), CONNS (64), DURATION (4), PROFILE_OUT (a kept
# directory for perf.data), SERVER_CPUS (2), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

PAGE=${PAGE:-product}
CONNS=${CONNS:-64}
DURATION=${DURATION:-4}
export SERVER_CPUS=${SERVER_CPUS:-2}

bench_need wrk curl taskset strace
bench_init pages-profile
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
bench_start_db
bench_sql "UPDATE ps_configuration SET value = '${PER_PAGE:-48}' WHERE name = 'PS_PRODUCTS_PER_PAGE'"
bench_start_stub
bench_start_service CATALOG_MAX_AGE=${CATALOG_MAX_AGE:-1s} ${SERVICE_ENV:-}
base="http://127.0.0.1:$SF_PORT"
top=$(bench_sql "SELECT id_category FROM ps_category_product GROUP BY id_category
                 ORDER BY COUNT(*) DESC, id_category LIMIT 1")
slug=$(bench_sql "SELECT link_rewrite FROM ps_category_lang WHERE id_category = $top AND id_lang = 1 LIMIT 1")
path="/en/$top-$slug${CATEGORY_QUERY:-}"
[[ $PAGE == category ]] || path=$(bench_first_product_link "$base$path")
cookie=$(bench_first_visit_cookie "$base$path")
if [[ -n ${SIGNED:-} ]]; then
  # The demo's customer 1 with cart 1, signed in: one statement per view.
  bench_build cookie_mint
  signed=$("$BENCH_BUILD/cookie_mint" --key "$(cat "$BENCH_DIR/cookie-key")" \
    --version "${PRESTASHOP_VERSION:-1.7.3}" --cookie "${cookie#*=}" \
    id_customer=1 id_cart=1 logged=1 customer_firstname=Camille customer_lastname=Laurent) ||
    bench_die "cookie_mint failed"
  cookie="${cookie%%=*}=$signed"
fi
db_pid=$(cat "$SF_MARIADB_DIR/mariadbd.pid" 2>/dev/null || true)
bench_wrk "$CONNS" 2s "$base$path" -H "Cookie: $cookie" ${WRK_ARGS:-} >/dev/null

tck=$(getconf CLK_TCK)
read -r u0 s0 < <(awk '{ sub(/^.*\) /, ""); print $12, $13 }' "/proc/$SF_PID/stat")
d0=$( [[ -n $db_pid ]] && bench_cpu_ms "$db_pid" || echo 0)
read -r rps p50 p99 _ < <(bench_wrk "$CONNS" "${DURATION}s" "$base$path" -H "Cookie: $cookie" ${WRK_ARGS:-})
read -r u1 s1 < <(awk '{ sub(/^.*\) /, ""); print $12, $13 }' "/proc/$SF_PID/stat")
d1=$( [[ -n $db_pid ]] && bench_cpu_ms "$db_pid" || echo 0)
pages=$(awk -v r="$rps" -v d="$DURATION" 'BEGIN { printf "%.0f", r * d }')
awk -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v hz="$tck" -v n="$pages" -v r="$rps" -v p="$path" \
  -v p50="$p50" -v p99="$p99" 'BEGIN {
  printf "%s: %.0f pages/s, p50 %s ms, p99 %s ms, user %.1f us, system %.1f us per page, ",
    p, r, p50, p99, u * 1e6 / hz / n, s * 1e6 / hz / n }'
awk -v d=$((d1 - d0)) -v n="$pages" 'BEGIN { printf "MariaDB %.1f us per page\n", d * 1000 / n }'

if [[ -n ${PERF:-} ]]; then
  out=${PROFILE_OUT:-$BENCH_DIR}
  mkdir -p "$out"
  perf record -F 2000 -g -p "$SF_PID" -o "$out/perf.data" -- sleep "$DURATION" >/dev/null 2>&1 &
  pf=$!
  bench_wrk "$CONNS" "${DURATION}s" "$base$path" -H "Cookie: $cookie" ${WRK_ARGS:-} >/dev/null
  wait "$pf" || true
  echo "perf data: $out/perf.data"
fi

strace -c -f -o "$BENCH_DIR/strace.txt" -p "$SF_PID" &
st=$!
sleep 0.5
read -r rps _ < <(bench_wrk "$CONNS" "${DURATION}s" "$base$path" -H "Cookie: $cookie" ${WRK_ARGS:-})
kill -INT "$st"
wait "$st" 2>/dev/null || true
pages=$(awk -v r="$rps" -v d="$DURATION" 'BEGIN { printf "%.0f", r * d }')
echo "system calls per page (strace -c, $pages pages):"
awk -v n="$pages" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
  printf "  %-16s %.2f\n", $NF, $4 / n }' "$BENCH_DIR/strace.txt" | sort -k2 -gr | head -12
