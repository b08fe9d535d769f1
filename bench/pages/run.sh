#!/usr/bin/env bash
# Product and category pages against their bare statements, side by side in one run:
# the service's page rate (wrk, a warm visitor with a valid cookie) and the rate of the
# same statements alone (bench/statements_bench.cpp through the same SQL layer), at
# the same concurrency on the same CPUs, with and without a language prefix in the
# path. Medians over rounds; the ratio is page rate / statement rate (target >= 0.8).
#
# Settings: ROUNDS (3), DURATION (seconds, 5), CONNS (64), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
DURATION=${DURATION%s}
CONNS=${CONNS:-64}

bench_need wrk curl taskset python3
bench_init pages
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
bench_build statements_bench
stmts=$BENCH_BUILD/statements_bench

bench_start_db
bench_start_stub
bench_start_service
base="http://127.0.0.1:$SF_PORT"

category_lang=/en/3-coffee
product_lang=$(bench_first_product_link "$base$category_lang")
[[ $product_lang == /en/* ]] || bench_die "no product link with /en on $category_lang: '$product_lang'"
# The shop's rule decides whether the link carries an id or only the slug.
product_id=$(sed -n 's#.*/\([0-9][0-9]*\)-[^/]*$#\1#p' <<<"$product_lang")
if [[ -n $product_id ]]; then
  product_opts="--product $product_id"
else
  product_opts="--product-slug ${product_lang##*/}"
fi
category_nolang=${category_lang#/en}
product_nolang=${product_lang#/en}

cookie=$(bench_first_visit_cookie "$base$product_lang")
[[ -n $cookie ]] || bench_die "the first visit set no cookie"
# A warm visitor: the cookie decodes, its language matches, nothing is written back.
for path in "$product_lang" "$product_nolang" "$category_lang" "$category_nolang"; do
  headers=$(curl -fsS --max-time 10 -o /dev/null -D - -H "Cookie: $cookie" "$base$path") ||
    bench_die "GET $path failed"
  if grep -qi '^set-cookie:' <<<"$headers"; then
    echo "bench: warning: a warm visitor still gets Set-Cookie on $path" >&2
  fi
done

# scenario: label, path, statements options
scenarios=(
  "product /en|$product_lang|--page product --lang en $product_opts"
  "product|$product_nolang|--page product $product_opts"
  "category /en|$category_lang|--page category --lang en --category 3"
  "category|$category_nolang|--page category --category 3"
)

results=$BENCH_DIR/results
: >"$results"
run_page() {
  bench_wrk "$CONNS" "${DURATION}s" "$base$1" -H "Cookie: $cookie"
}
run_statements() {
  # shellcheck disable=SC2086 # the options are words
  taskset -c "$server_set" "$stmts" --dsn "$SHOP_DSN" --conns "$CONNS" --threads "$SERVER_CPUS" \
    --seconds "$DURATION" --warmup 1 $1 | sed -n 's/^SFRESULT //p'
}

# Warm both sides once.
for s in "${scenarios[@]}"; do
  IFS='|' read -r label path opts <<<"$s"
  bench_wrk "$CONNS" 1s "$base$path" -H "Cookie: $cookie" >/dev/null
done

for round in $(seq 1 "$ROUNDS"); do
  for i in "${!scenarios[@]}"; do
    IFS='|' read -r label path opts <<<"${scenarios[$i]}"
    # Alternate which side goes first.
    if (((round + i) % 2)); then order="page statements"; else order="statements page"; fi
    for who in $order; do
      if [[ $who == page ]]; then
        read -r rps p50 p99 errs bad < <(run_page "$path")
      else
        read -r rps p50 p99 errs bad < <(run_statements "$opts")
      fi
      ((errs + bad == 0)) || echo "bench: $who $label: $errs errors, $bad non-2xx" >&2
      echo "$i $who $rps $p99" >>"$results"
    done
  done
done

for i in "${!scenarios[@]}"; do
  IFS='|' read -r label path opts <<<"${scenarios[$i]}"
  page=$(bench_median $(awk -v i="$i" '$1 == i && $2 == "page" { print $3 }' "$results"))
  bare=$(bench_median $(awk -v i="$i" '$1 == i && $2 == "statements" { print $3 }' "$results"))
  page99=$(bench_median $(awk -v i="$i" '$1 == i && $2 == "page" { print $4 }' "$results"))
  bare99=$(bench_median $(awk -v i="$i" '$1 == i && $2 == "statements" { print $4 }' "$results"))
  ratio=$(bench_ratio "$page" "$bare")
  nstmt=$(awk -v o="$opts" 'BEGIN { n = (o ~ /category/) ? 2 : 1; if (o ~ /--lang/) n += 2; print n }')
  bench_row "pages" "$label page / its $nstmt statements (req/s, c=$CONNS)" \
    "$(printf '%.2fx (%.0f vs %.0f/s; p99 %.2f vs %.2f ms)' "$ratio" "$page" "$bare" "$page99" "$bare99")" \
    ">= 0.80x" "$(bench_verdict "$ratio" 0.80)"
done
