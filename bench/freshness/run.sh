#!/usr/bin/env bash
# Freshness: how long a change written by a client takes to show on our page. A client
# renames a product (one UPDATE on the demo shop's product_lang, through a connection kept
# open) and polls the product page on a kept-alive connection until it shows the new name,
# ROUNDS times, while wrk reads the shop's category pages (LOAD_CONNS connections): with
# the change feed following the binary log (rows kept ten minutes), with it polling the
# tables' update times (CHANGE_FEED=poll, CATALOG_MAX_AGE=1s), and with the age bound alone
# (CHANGE_FEED=off, CATALOG_MAX_AGE=1s).
#
# Settings: ROUNDS (200), LOAD_CONNS (64; 0: no load), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

ROUNDS=${ROUNDS:-200}
LOAD_CONNS=${LOAD_CONNS:-64}

bench_need taskset python3 curl
[[ $LOAD_CONNS -eq 0 ]] || bench_need wrk
[[ -x $SF_BIN ]] || bench_die "no $SF_BIN (make build)"
bench_init freshness
bench_start_db
bench_start_stub

# One round set: prints "median_ms p99_ms max_ms". $2: the most a round waits, at random,
# before its change (so a change does not fall at the same moment of a poll or an age
# every round).
measure() {
  local link=$1 jitter=$2 pid=0
  if ((LOAD_CONNS > 0)); then
    taskset -c "$load_set" wrk -t 2 -c "$LOAD_CONNS" -d 600s "http://127.0.0.1:$SF_PORT/en/3-coffee" \
      >/dev/null 2>&1 &
    pid=$!
  fi
  taskset -c "$load_set" python3 - "$SF_PORT" "$link" "$ROUNDS" "$bench_root/scripts/mysql.sh" \
    "${BENCH_DSN%/}/sf_bench_shop" "$jitter" <<'PY'
import http.client, random, re, subprocess, sys, time
port, link, rounds, mysql, dsn = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
jitter = float(sys.argv[6])
rng = random.Random(27)
product = re.search(r"/(\d+)-", link).group(1)
db = subprocess.Popen([mysql, dsn, "--batch", "--skip-column-names", "--unbuffered"],
                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=10)
def page():
    conn.request("GET", link)
    return conn.getresponse().read().decode()
def run(sql):
    db.stdin.write(sql + "; SELECT 'ok';\n")
    db.stdin.flush()
    while db.stdout.readline().strip() != "ok":
        pass
times = []
for i in range(rounds):
    name = f"Freshness probe {time.time_ns()}"
    time.sleep(rng.uniform(0, jitter))
    page()  # the current name, kept
    t0 = time.perf_counter()
    run(f"UPDATE ps_product_lang SET name = '{name}' WHERE id_product = {product}")
    while name not in page():
        pass
    times.append((time.perf_counter() - t0) * 1000)
times.sort()
pick = lambda q: times[min(len(times) - 1, int(q * len(times)))]
print(f"{pick(0.5):.1f} {pick(0.99):.1f} {times[-1]:.1f}")
PY
  ((pid == 0)) || bench_stop "$pid"
}

declare -A result
for mode in feed poll age; do
  case $mode in
    feed) bench_start_service CATALOG_MAX_AGE=10m ;;
    poll) bench_start_service CATALOG_MAX_AGE=1s CHANGE_FEED=poll ;;
    age) bench_start_service CATALOG_MAX_AGE=1s CHANGE_FEED=off ;;
  esac
  link=$(bench_first_product_link "http://127.0.0.1:$SF_PORT/en/3-coffee")
  [[ -n $link ]] || bench_die "no product link on the category page"
  ready=$(curl -fsS "http://127.0.0.1:$SF_PORT/readyz")
  echo "$mode: $ready" >&2
  jitter=1
  [[ $mode != feed ]] || jitter=0
  result[$mode]=$(measure "$link" "$jitter")
  bench_stop "$SF_PID"
done

read -r fmed fp99 fmax <<<"${result[feed]}"
read -r pmed pp99 pmax <<<"${result[poll]}"
read -r amed ap99 amax <<<"${result[age]}"
load="under $LOAD_CONNS connections reading category pages"
((LOAD_CONNS > 0)) || load="without load"
bench_row freshness "a product renamed by a client until our page shows it, change feed, rows kept 10 min ($load, $ROUNDS rounds)" \
  "median ${fmed} ms, p99 ${fp99} ms (max ${fmax} ms)" "p99 <= 100 ms" "$(bench_verdict "$fp99" 100 le)"
bench_row freshness "the same, the feed polling the tables' update times (CHANGE_FEED=poll, CATALOG_MAX_AGE=1s)" \
  "median ${pmed} ms, p99 ${pp99} ms (max ${pmax} ms)" "<= 1000 ms + one read" "$(bench_verdict "$pmax" 1100 le)"
bench_row freshness "the same, the age bound alone (CHANGE_FEED=off, CATALOG_MAX_AGE=1s)" \
  "median ${amed} ms, p99 ${ap99} ms (max ${amax} ms)" "<= 1000 ms + one read" "$(bench_verdict "$amax" 1100 le)"
