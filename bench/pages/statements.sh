#!/usr/bin/env bash
# What a signed-in visitor's one statement costs the database against the bare cart
# count: statements/s through the service's SQL layer (statements_bench on SERVER_CPUS,
# 2) and MariaDB's CPU per statement (user + system from /proc/<mariadbd>/stat over the
# run; MariaDB on its own CPUs), for the demo's customer 1 and cart 1. Modes alternate
# in order each round; medians over rounds.
#
# Settings: ROUNDS (3), DURATION (seconds, 5), CONNS (64), CUSTOMER (1), CART (1; 0: a
# visitor without a cart, the bare count then still of cart 1),
# INVOICE (0: tax by the delivery address), SQL_FILES (space-separated FILE:A,B,...
# entries: further statements to compare, {0} for the table prefix, with their integer
# parameters), BASELINE_BENCH (another statements_bench binary whose visitor mode is
# measured too, as "visitor (baseline)"), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

ROUNDS=${ROUNDS:-3}
DURATION=${DURATION:-5}
DURATION=${DURATION%s}
CONNS=${CONNS:-64}
CUSTOMER=${CUSTOMER:-1}
CART=${CART:-1}
INVOICE=${INVOICE:-0}
export SERVER_CPUS=${SERVER_CPUS:-2}

bench_need taskset
bench_init statements
bench_build statements_bench
bench_start_db
db_pid=$(cat "$SF_MARIADB_DIR/mariadbd.pid")

# label|binary|arguments
modes=("cart|$BENCH_BUILD/statements_bench|--page cart --cart $((CART > 0 ? CART : 1))")
if [[ -n ${BASELINE_BENCH:-} ]]; then
  modes+=("visitor (baseline)|$BASELINE_BENCH|--page visitor --customer $CUSTOMER --cart $CART --invoice $INVOICE")
fi
modes+=("visitor|$BENCH_BUILD/statements_bench|--page visitor --customer $CUSTOMER --cart $CART --invoice $INVOICE")
for entry in ${SQL_FILES:-}; do
  modes+=("$(basename "${entry%%:*}")|$BENCH_BUILD/statements_bench|--page sql --sql ${entry%%:*} --params ${entry#*:}")
done

results=$BENCH_DIR/results
: >"$results"
run() {
  local bin=$1 args=$2 d0 d1 rps p50 p99 errs
  read -r rps p50 p99 errs _ < <(taskset -c "$server_set" "$bin" --dsn "$SHOP_DSN" --conns "$CONNS" \
    --threads "$SERVER_CPUS" --seconds 1 --warmup 0 $args | sed -n 's/^SFRESULT //p')
  d0=$(bench_cpu_ms "$db_pid")
  # No warm-up inside the measured run, so the database's CPU covers exactly its statements.
  read -r rps p50 p99 errs _ < <(taskset -c "$server_set" "$bin" --dsn "$SHOP_DSN" --conns "$CONNS" \
    --threads "$SERVER_CPUS" --seconds "$DURATION" --warmup 0 $args | sed -n 's/^SFRESULT //p')
  d1=$(bench_cpu_ms "$db_pid")
  ((errs == 0)) || echo "bench: $args: $errs errors" >&2
  awk -v d=$((d1 - d0)) -v r="$rps" -v t="$DURATION" -v p99="$p99" \
    'BEGIN { n = r * t; printf "%.1f %.1f %s\n", r, (n > 0) ? d * 1000 / n : 0, p99 }'
}

for round in $(seq 1 "$ROUNDS"); do
  for i in "${!modes[@]}"; do
    IFS='|' read -r label bin args <<<"${modes[$i]}"
    echo "$i $(run "$bin" "$args")" >>"$results"
  done
done

printf '%-28s %12s %18s %10s\n' "statement" "requests/s" "MariaDB us/stmt" "p99 ms" >&2
cart_rps=
for i in "${!modes[@]}"; do
  IFS='|' read -r label bin args <<<"${modes[$i]}"
  col() { awk -v i="$i" -v c="$1" '$1 == i { print $c }' "$results"; }
  rps=$(bench_median $(col 2))
  us=$(bench_median $(col 3))
  p99=$(bench_median $(col 4))
  printf '%-28s %12.0f %18.1f %10.2f\n' "$label" "$rps" "$us" "$p99" >&2
  [[ -n $cart_rps ]] || cart_rps=$rps
  if [[ $label == visitor ]]; then
    ratio=$(bench_ratio "$rps" "$cart_rps")
    bench_row "statements" "signed-in visitor's statement / the bare cart statement (statements/s, c=$CONNS)" \
      "$(printf '%.2fx (%.0f vs %.0f/s, MariaDB %.1f us per statement)' "$ratio" "$rps" "$cart_rps" "$us")" "" ""
  fi
done
