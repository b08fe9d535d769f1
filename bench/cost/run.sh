#!/usr/bin/env bash
# The service's own CPU per page, side by side in one run: a warm visitor's product page
# (a valid cookie, nothing written back) served by a baseline binary and by this build,
# and by this build with the access records left out (LOG_LEVEL=warn), so the cost of
# the records shows apart from the rest. Server CPU (user + system, from /proc) over the
# requests wrk completed; medians over rounds, each round starting every server afresh.
#
# Settings: BASELINE_BIN (an older storefront-proxy to compare with; without it the
# baseline rows are left out), ROUNDS (3), DURATION (seconds, 5), CONNS (64), plus those
# of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
DURATION=${DURATION%s}
CONNS=${CONNS:-64}
BASELINE_BIN=${BASELINE_BIN:-}

bench_need wrk curl taskset python3
bench_init cost
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
bench_start_db
bench_start_stub

# variant: label|binary|extra environment (words)
variants=()
[[ -z $BASELINE_BIN ]] || variants+=("baseline|$BASELINE_BIN|")
variants+=("this build|$SF_BIN|" "this build, LOG_LEVEL=warn|$SF_BIN|LOG_LEVEL=warn")

results=$BENCH_DIR/results
: >"$results"
for round in $(seq 1 "$ROUNDS"); do
  for i in "${!variants[@]}"; do
    IFS='|' read -r label bin envs <<<"${variants[$i]}"
    # shellcheck disable=SC2086 # the environment is words
    SF_SERVICE_BIN=$bin bench_start_service $envs
    base="http://127.0.0.1:$SF_PORT"
    product=$(bench_first_product_link "$base/3-coffee")
    [[ -n $product ]] || bench_die "no product link on /3-coffee"
    cookie=$(bench_first_visit_cookie "$base$product")
    [[ -n $cookie ]] || bench_die "the first visit set no cookie"
    bench_wrk "$CONNS" 1s "$base$product" -H "Cookie: $cookie" >/dev/null
    before=$(bench_cpu_ms "$SF_PID")
    read -r rps p50 p99 errs bad < <(bench_wrk "$CONNS" "${DURATION}s" "$base$product" -H "Cookie: $cookie")
    after=$(bench_cpu_ms "$SF_PID")
    ((errs + bad == 0)) || echo "bench: $label: $errs errors, $bad non-2xx" >&2
    us=$(awk -v c=$((after - before)) -v r="$rps" -v d="$DURATION" 'BEGIN { printf "%.1f\n", c * 1000 / (r * d) }')
    echo "$i $us $rps $p99" >>"$results"
    bench_stop "$SF_PID"
  done
done

for i in "${!variants[@]}"; do
  IFS='|' read -r label bin envs <<<"${variants[$i]}"
  us=$(bench_median $(awk -v i="$i" '$1 == i { print $2 }' "$results"))
  rps=$(bench_median $(awk -v i="$i" '$1 == i { print $3 }' "$results"))
  p99=$(bench_median $(awk -v i="$i" '$1 == i { print $4 }' "$results"))
  bench_row "cost" "warm product page, $label (server CPU per page, c=$CONNS)" \
    "$(printf '%.1f us (%.0f/s; p99 %.2f ms)' "$us" "$rps" "$p99")" "" ""
done
