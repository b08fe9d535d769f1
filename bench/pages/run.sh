#!/usr/bin/env bash
# Our pages against nginx serving the same HTML bytes as a static file, side by side in
# one run: a warm visitor's product page and a category page (the service's page rate
# and p99 against nginx's for the file holding exactly the page we sent), each server
# on SERVER_CPUS (2) CPUs with the same worker count, the load generator apart, and the
# statements the database received per page while the catalogue cache is warm (from
# the server's own counter of client statements). Also the first visit (no cookie:
# the guest session is written) with its latency and statements per visit.
# Medians over rounds.
#
# Targets: pages >= 0.5x nginx's requests/s, p99 within 2x, 0 statements per warm page.
#
# Settings: ROUNDS (3), DURATION (seconds, 5), CONNS (64), FIRST_CONNS (16),
# PRODUCT_PATH (first card of CATEGORY_PATH), CATEGORY_PATH (the demo's largest
# category), PER_PAGE (the shop's products per page, 48), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
DURATION=${DURATION%s}
CONNS=${CONNS:-64}
FIRST_CONNS=${FIRST_CONNS:-16}
export SERVER_CPUS=${SERVER_CPUS:-2}

bench_need wrk curl taskset nginx python3
bench_init pages
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
bench_cpus

bench_build statements_bench cookie_mint
bench_start_db
# A 48-card category page, as a shop showing 48 products per page has it (read at start).
bench_sql "UPDATE ps_configuration SET value = '${PER_PAGE:-48}' WHERE name = 'PS_PRODUCTS_PER_PAGE'"
bench_start_stub
bench_start_service
base="http://127.0.0.1:$SF_PORT"

# The demo category with the most products, unless one is named.
if [[ -z ${CATEGORY_PATH:-} ]]; then
  top=$(bench_sql "SELECT id_category FROM ps_category_product GROUP BY id_category
                   ORDER BY COUNT(*) DESC, id_category LIMIT 1")
  slug=$(bench_sql "SELECT link_rewrite FROM ps_category_lang
                    WHERE id_category = $top AND id_lang = 1 LIMIT 1")
  CATEGORY_PATH="/en/$top-$slug"
fi
PRODUCT_PATH=${PRODUCT_PATH:-$(bench_first_product_link "$base$CATEGORY_PATH")}
[[ $PRODUCT_PATH == /* ]] || bench_die "no product link on $CATEGORY_PATH"

cookie=$(bench_first_visit_cookie "$base$PRODUCT_PATH")
[[ -n $cookie ]] || bench_die "the first visit set no cookie"

# The exact bytes a warm visitor gets, as nginx's file.
www=$BENCH_DIR/www
mkdir -p "$www" "$BENCH_DIR/nginx"
chmod 777 "$BENCH_DIR/nginx"
fetch_page() {
  local out=$1 path=$2 headers
  headers=$(curl -fsS --max-time 10 -o "$out" -D - -H "Cookie: $cookie" "$base$path") ||
    bench_die "GET $path failed"
  if grep -qi '^set-cookie:' <<<"$headers"; then
    echo "bench: warning: a warm visitor still gets Set-Cookie on $path" >&2
  fi
}
fetch_page "$www/product.html" "$PRODUCT_PATH"
fetch_page "$www/category.html" "$CATEGORY_PATH"
cards=$(grep -o 'class="product-card' "$www/category.html" | wc -l)

nginx_port=$(bench_free_port)
cat >"$BENCH_DIR/nginx.conf" <<CONF
worker_processes $SERVER_CPUS;
worker_rlimit_nofile 65536;
pid $BENCH_DIR/nginx.pid;
error_log $BENCH_DIR/nginx/error.log warn;
events { worker_connections 16384; }
http {
  access_log off;
  client_body_temp_path $BENCH_DIR/nginx/body;
  proxy_temp_path $BENCH_DIR/nginx/proxy;
  fastcgi_temp_path $BENCH_DIR/nginx/fastcgi;
  uwsgi_temp_path $BENCH_DIR/nginx/uwsgi;
  scgi_temp_path $BENCH_DIR/nginx/scgi;
  default_type text/html;
  server {
    listen 127.0.0.1:$nginx_port reuseport backlog=4096;
    root $www;
  }
}
CONF
taskset -c "$server_set" nginx -c "$BENCH_DIR/nginx.conf" -p "$BENCH_DIR/nginx" \
  -g 'daemon off;' >"$BENCH_DIR/nginx.out" 2>&1 &
bench_pids+=($!)
bench_wait_http "$nginx_port" /product.html

# The server's count of client statements (each prepared execution counts once).
questions() { bench_sql "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{ print $2 }'; }

# scenario: label, our path, nginx's file
scenarios=(
  "product page|$PRODUCT_PATH|/product.html"
  "category page ($cards cards)|$CATEGORY_PATH|/category.html"
)

results=$BENCH_DIR/results
: >"$results"
for s in "${scenarios[@]}"; do
  IFS='|' read -r label path file <<<"$s"
  bench_wrk "$CONNS" 1s "$base$path" -H "Cookie: $cookie" >/dev/null
  bench_wrk "$CONNS" 1s "http://127.0.0.1:$nginx_port$file" >/dev/null
done

for round in $(seq 1 "$ROUNDS"); do
  for i in "${!scenarios[@]}"; do
    IFS='|' read -r label path file <<<"${scenarios[$i]}"
    if (((round + i) % 2)); then order="ours nginx"; else order="nginx ours"; fi
    for who in $order; do
      if [[ $who == ours ]]; then
        q0=$(questions)
        read -r rps p50 p99 errs bad < <(bench_wrk "$CONNS" "${DURATION}s" "$base$path" \
          -H "Cookie: $cookie")
        q1=$(questions)
        # The two status reads themselves are statements too.
        per=$(awk -v d="$((q1 - q0 - 1))" -v n="$rps" -v t="$DURATION" \
          'BEGIN { r = n * t; printf "%.3f", (r > 0 && d > 0) ? d / r : 0 }')
      else
        read -r rps p50 p99 errs bad < <(bench_wrk "$CONNS" "${DURATION}s" \
          "http://127.0.0.1:$nginx_port$file")
        per=0
      fi
      ((errs + bad == 0)) || echo "bench: $who $label: $errs errors, $bad non-2xx" >&2
      echo "$i $who $rps $p99 $per" >>"$results"
    done
  done
done

for i in "${!scenarios[@]}"; do
  IFS='|' read -r label path file <<<"${scenarios[$i]}"
  col() { awk -v i="$i" -v w="$1" -v c="$2" '$1 == i && $2 == w { print $c }' "$results"; }
  ours=$(bench_median $(col ours 3))
  theirs=$(bench_median $(col nginx 3))
  ours99=$(bench_median $(col ours 4))
  theirs99=$(bench_median $(col nginx 4))
  stmts=$(bench_median $(col ours 5))
  ratio=$(bench_ratio "$ours" "$theirs")
  p99ratio=$(bench_ratio "$ours99" "$theirs99")
  bytes=$(wc -c <"$www$file")
  bench_row "pages" "$label, warm visitor / nginx static file of the same $bytes bytes (req/s, c=$CONNS)" \
    "$(printf '%.2fx (%.0f vs %.0f/s)' "$ratio" "$ours" "$theirs")" ">= 0.50x" \
    "$(bench_verdict "$ratio" 0.50)"
  ok=$(awk -v r="$p99ratio" 'BEGIN { print (r + 0 <= 2.0) ? "ok" : "MISSED" }')
  bench_row "pages" "$label p99, ours / nginx" \
    "$(printf '%.2fx (%.2f vs %.2f ms)' "$p99ratio" "$ours99" "$theirs99")" "<= 2.00x" "$ok"
  ok=$(awk -v s="$stmts" 'BEGIN { print (s + 0 < 0.01) ? "ok" : "MISSED" }')
  bench_row "pages" "$label: statements per page, cache warm" "$stmts" "0" "$ok"
done

# A signed-in customer with a cart (the demo's customer 1 and cart 1): the customer, the
# shopper's pricing row and the cart are read per view, in one statement; against the bare
# cart statement through the same SQL layer, with the statements per page counted.
signed=$("$BENCH_BUILD/cookie_mint" --key "$(cat "$BENCH_DIR/cookie-key")" \
  --version "${PRESTASHOP_VERSION:-1.7.3}" --cookie "${cookie#*=}" \
  id_customer=1 id_cart=1 logged=1 customer_firstname=Camille customer_lastname=Laurent) ||
  bench_die "cookie_mint failed"
signed="${cookie%%=*}=$signed"
headers=$(curl -fsS --max-time 10 -D - -o "$BENCH_DIR/signed.html" -H "Cookie: $signed" \
  "$base$PRODUCT_PATH") || bench_die "the signed-in product page failed"
grep -q 'Camille' "$BENCH_DIR/signed.html" || echo "bench: warning: the page does not greet the customer" >&2
: >"$results"
bench_wrk "$CONNS" 1s "$base$PRODUCT_PATH" -H "Cookie: $signed" >/dev/null
for round in $(seq 1 "$ROUNDS"); do
  if ((round % 2)); then order="page cart"; else order="cart page"; fi
  for who in $order; do
    per=0
    if [[ $who == page ]]; then
      q0=$(questions)
      read -r rps p50 p99 errs bad < <(bench_wrk "$CONNS" "${DURATION}s" "$base$PRODUCT_PATH" \
        -H "Cookie: $signed")
      q1=$(questions)
      per=$(awk -v d="$((q1 - q0 - 1))" -v n="$rps" -v t="$DURATION" \
        'BEGIN { r = n * t; printf "%.3f", (r > 0 && d > 0) ? d / r : 0 }')
    else
      read -r rps p50 p99 errs bad < <(taskset -c "$server_set" "$BENCH_BUILD/statements_bench" \
        --dsn "$SHOP_DSN" --conns "$CONNS" --threads "$SERVER_CPUS" --seconds "$DURATION" \
        --warmup 1 --page cart --cart 1 | sed -n 's/^SFRESULT //p')
    fi
    ((errs + bad == 0)) || echo "bench: signed-in $who: $errs errors, $bad non-2xx" >&2
    echo "$who $rps $p99 $per" >>"$results"
  done
done
page=$(bench_median $(awk '$1 == "page" { print $2 }' "$results"))
signedStmts=$(bench_median $(awk '$1 == "page" { print $4 }' "$results"))
bare=$(bench_median $(awk '$1 == "cart" { print $2 }' "$results"))
ratio=$(bench_ratio "$page" "$bare")
bench_row "pages" "signed-in customer with a cart, product page / the bare cart statement (req/s, c=$CONNS)" \
  "$(printf '%.2fx (%.0f vs %.0f/s)' "$ratio" "$page" "$bare")" ">= 0.80x" "$(bench_verdict "$ratio" 0.80)"
bench_row "pages" "signed-in customer with a cart: statements per page, cache warm" "$signedStmts" "1" ""

# First visits: every request without a cookie creates a guest session.
q0=$(questions)
read -r rps p50 p99 errs bad < <(bench_wrk "$FIRST_CONNS" "${DURATION}s" "$base$PRODUCT_PATH")
q1=$(questions)
per=$(awk -v d="$((q1 - q0 - 1))" -v n="$rps" -v t="$DURATION" \
  'BEGIN { r = n * t; printf "%.2f", (r > 0) ? d / r : 0 }')
bench_row "pages" "first visit (no cookie), product page, c=$FIRST_CONNS" \
  "$(printf 'p50 %.2f ms, p99 %.2f ms, %.0f/s, %s statements per visit' "$p50" "$p99" "$rps" "$per")" "" ""
