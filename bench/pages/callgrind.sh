#!/usr/bin/env bash
# Instructions per warm page, the stable figure on a loaded machine: the service under
# callgrind, one visitor with a valid cookie, WARM pages to warm, the counters zeroed,
# then PAGES pages on one keep-alive connection and a dump. Prints the instructions per
# page and keeps the dump (callgrind.out) in PROFILE_OUT for callgrind_annotate.
#
# Settings: PAGE (product or category), PAGES (200), WARM (20), PROFILE_OUT (a kept
# directory; default the bench's own), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

PAGE=${PAGE:-product}
PAGES=${PAGES:-200}
WARM=${WARM:-20}
export SERVER_CPUS=${SERVER_CPUS:-2}

bench_need valgrind callgrind_control curl taskset
bench_init pages-callgrind
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
out=${PROFILE_OUT:-$BENCH_DIR}
mkdir -p "$out"
dump=$out/callgrind.out
rm -f "$dump"*

bench_start_db
bench_start_stub
# Valgrind starts slowly: the service gets its own wait.
cookie_key=$BENCH_DIR/cookie-key
"$bench_root/scripts/new-cookie-key.sh" >"$cookie_key"
SF_PORT=$(bench_free_port)
(
  cd "$bench_root" || exit 1
  exec env APP_ADDR="127.0.0.1:$SF_PORT" PRESTASHOP_PROXY_TARGET="http://127.0.0.1:$STUB_PORT" \
    PRESTASHOP_DB_DSN="$SHOP_DSN" APP_DB_DSN="$APP_DSN" \
    PRESTASHOP_COOKIE_KEY="$(cat "$cookie_key")" PRESTASHOP_BASE_URL="http://127.0.0.1:$SF_PORT" \
    METRICS_ADDR= CATALOG_MAX_AGE=600s ${SERVICE_ENV:-} \
    taskset -c "$server_set" valgrind --tool=callgrind --callgrind-out-file="$dump" \
    --dump-instr=no --collect-atstart=yes "$SF_BIN" \
    >"$BENCH_DIR/service.out" 2>"$BENCH_DIR/service.err"
) &
SF_PID=$!
bench_pids+=("$SF_PID")
for _ in $(seq 1 600); do
  curl -so /dev/null --max-time 2 "http://127.0.0.1:$SF_PORT/healthz" && break
  kill -0 "$SF_PID" 2>/dev/null || bench_die "the service exited: $(tail -n 5 "$BENCH_DIR/service.err")"
  sleep 0.2
done

base="http://127.0.0.1:$SF_PORT"
top=$(bench_sql "SELECT id_category FROM ps_category_product GROUP BY id_category
                 ORDER BY COUNT(*) DESC, id_category LIMIT 1")
slug=$(bench_sql "SELECT link_rewrite FROM ps_category_lang WHERE id_category = $top AND id_lang = 1 LIMIT 1")
path="/en/$top-$slug${CATEGORY_QUERY:-}"
[[ $PAGE == category ]] || path=$(bench_first_product_link "$base$path")
cookie=$(bench_first_visit_cookie "$base$path")

# N pages on one keep-alive connection, each answer discarded.
pages_on_one_connection() {
  local args=() i
  for ((i = 0; i < $1; i++)); do args+=(-o /dev/null "$base$path"); done
  curl -fsS --max-time 600 -H "Cookie: $cookie" "${args[@]}"
}

pages_on_one_connection "$WARM"
callgrind_control -z "$SF_PID" >/dev/null
pages_on_one_connection "$PAGES"
callgrind_control -d "$SF_PID" >/dev/null
sleep 1
part=$(ls -t "$dump".* 2>/dev/null | head -n 1)
[[ -n $part ]] || bench_die "no callgrind dump"
total=$(sed -n 's/^summary: *//p' "$part" | awk '{ print $1 }')
awk -v t="$total" -v n="$PAGES" -v p="$path" 'BEGIN {
  printf "%s: %.0f instructions per page (%d pages)\n", p, t / n, n }'
echo "dump: $part (callgrind_annotate --inclusive=yes $part)"
