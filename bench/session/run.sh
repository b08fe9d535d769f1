#!/usr/bin/env bash
# What the visitor session costs a page, side by side in one run:
#  - a product page for a warm visitor with a valid cookie (decode, language check,
#    nothing written) against the same page served with the session stage left out
#    (bench/pageserver_bench.cpp: the service's wiring, stage switchable): requests/s
#    and server CPU per page;
#  - a first visit (no cookie: the anonymous session is created in the shop's
#    database and the cookie written) against the warm page: latency p50 and p99.
# Medians over rounds.
#
# Settings: ROUNDS (3), DURATION (seconds, 5), CONNS (64), FIRST_CONNS (16),
# plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
DURATION=${DURATION%s}
CONNS=${CONNS:-64}
FIRST_CONNS=${FIRST_CONNS:-16}

bench_need wrk curl taskset python3
bench_init session
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
bench_build pageserver_bench

bench_start_db
bench_start_stub

# One server per variant, started for each measurement so both get the same start.
start_variant() {
  SF_SERVICE_BIN=$BENCH_BUILD/pageserver_bench SF_SERVICE_ARGS="--session $1" bench_start_service
  base="http://127.0.0.1:$SF_PORT"
}

start_variant on
product=$(bench_first_product_link "$base/en/3-coffee")
[[ -n $product ]] || bench_die "no product link on /en/3-coffee"
cookie=$(bench_first_visit_cookie "$base$product")
[[ -n $cookie ]] || bench_die "the first visit set no cookie"
bench_stop "$SF_PID"

results=$BENCH_DIR/results
: >"$results"
# rate, p50, p99 and CPU milliseconds per 1000 pages of one wrk run against $SF_PID.
measure() {
  local conns=$1 url=$2 cpu0 cpu1 rps p50 p99 errs bad
  shift 2
  cpu0=$(bench_cpu_ms "$SF_PID")
  read -r rps p50 p99 errs bad < <(bench_wrk "$conns" "${DURATION}s" "$url" "$@")
  cpu1=$(bench_cpu_ms "$SF_PID")
  ((errs + bad == 0)) || echo "bench: $url: $errs errors, $bad non-2xx" >&2
  awk -v r="$rps" -v d="$DURATION" -v c=$((cpu1 - cpu0)) -v p50="$p50" -v p99="$p99" \
    'BEGIN { printf "%s %s %s %.1f\n", r, p50, p99, (r > 0) ? c * 1000 / (r * d) : 0 }'
}

for round in $(seq 1 "$ROUNDS"); do
  if ((round % 2)); then order="on off"; else order="off on"; fi
  for v in $order; do
    start_variant "$v"
    bench_wrk "$CONNS" 1s "$base$product" -H "Cookie: $cookie" >/dev/null
    echo "$v $(measure "$CONNS" "$base$product" -H "Cookie: $cookie")" >>"$results"
    bench_stop "$SF_PID"
  done
done

# First visits against warm pages on the real service, same concurrency.
bench_start_service
base="http://127.0.0.1:$SF_PORT"
guests0=$(bench_sql "SELECT COUNT(*) FROM ps_guest")
bench_wrk "$FIRST_CONNS" 1s "$base$product" >/dev/null
for round in $(seq 1 "$ROUNDS"); do
  if ((round % 2)); then order="first warm"; else order="warm first"; fi
  for v in $order; do
    if [[ $v == first ]]; then
      echo "first $(measure "$FIRST_CONNS" "$base$product")" >>"$results"
    else
      echo "warm $(measure "$FIRST_CONNS" "$base$product" -H "Cookie: $cookie")" >>"$results"
    fi
  done
done
guests1=$(bench_sql "SELECT COUNT(*) FROM ps_guest")

col() { bench_median $(awk -v v="$1" -v c="$2" '$1 == v { print $c }' "$results"); }
on=$(col on 2) off=$(col off 2)
on_cpu=$(col on 5) off_cpu=$(col off 5)
ratio=$(bench_ratio "$on" "$off")
bench_row "session" "product page with a valid cookie / without cookie work (req/s, c=$CONNS)" \
  "$(printf '%.2fx (%.0f vs %.0f/s); CPU %.0f vs %.0f us/page' "$ratio" "$on" "$off" "$on_cpu" "$off_cpu")" \
  "" ""

first50=$(col first 3) first99=$(col first 4) warm50=$(col warm 3) warm99=$(col warm 4)
first_rps=$(col first 2) first_cpu=$(col first 5) warm_cpu=$(col warm 5)
bench_row "session" "first visit to a product page (guest and connection rows, cookie written), c=$FIRST_CONNS" \
  "$(printf 'p50 %.2f ms, p99 %.2f ms (warm page: %.2f / %.2f ms); %.0f/s; CPU %.0f vs %.0f us/page' \
    "$first50" "$first99" "$warm50" "$warm99" "$first_rps" "$first_cpu" "$warm_cpu")" \
  "" ""
echo "bench: first visits created $((guests1 - guests0)) guest rows" >&2
