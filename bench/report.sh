#!/usr/bin/env bash
# Runs every benchmark part and prints one table (medians of rounds measured side by
# side, ratios where there is something to compare with), with the machine's core
# count; the same table goes to bench/RESULTS.md.
#
#   bench/report.sh [--proxy-output FILE] [part ...]
#
# Parts: proxy pages session memory calls compress cost cache freshness (default: all). --proxy-output reads the
# proxy comparison from the output of an earlier bench/proxy/run.sh instead of
# running it. SF_BENCH_NO_RESULTS=1 leaves bench/RESULTS.md alone.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"

proxy_output=""
if [[ ${1:-} == --proxy-output ]]; then
  proxy_output=$2
  shift 2
fi
parts=("$@")
((${#parts[@]})) || parts=(proxy pages session memory calls compress cost cache freshness)

bench_cpus
rows=$(mktemp /tmp/sf-bench-rows.XXXXXX)
proxy_log=$(mktemp /tmp/sf-bench-proxy.XXXXXX)
trap 'rm -f "$rows" "$proxy_log"' EXIT
export SF_BENCH_ROWS=$rows

# The proxy comparison prints its own table; its lines become rows here.
proxy_rows() {
  awk '
    /^\/[^ ]+ +[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.]+x/ {
      rps = $5; sub(/x$/, "", rps); p99 = $8; sub(/x$/, "", p99)
      ok = (rps + 0 >= 1.0 && p99 + 0 <= 1.0) ? "ok" : "MISSED"
      printf "proxy\t%s, %s connections: ours / nginx proxy_pass\t%sx req/s (%s vs %s); p99 %sx (%s vs %s)\t>= 1.0x, p99 <= 1.0x\t%s\n",
        $1, $2, rps, $3, $4, p99, $6, $7, ok
    }
    /^allocations per proxied request/ {
      line = $0; sub(/^[^:]*: /, "", line)
      printf "proxy\tallocations per proxied request (keep-alive, warm)\t%s\ta handful\t\n", line
    }
    /^our peak RSS:/ { printf "proxy\tproxy peak RSS over the whole run\t%s %s\t\t\n", $4, $5 }
    /through ours: RSS/ { line = $0; sub(/: RSS/, "\t", line); printf "proxy\t%s\t\t\n", line }
  ' "$1" >>"$rows"
}

failed=()
for part in "${parts[@]}"; do
  echo "== $part" >&2
  case $part in
    proxy)
      if [[ -n $proxy_output ]]; then
        proxy_rows "$proxy_output"
      elif "$here/proxy/run.sh" >"$proxy_log"; then
        cat "$proxy_log" >&2
        proxy_rows "$proxy_log"
      else
        failed+=(proxy)
      fi
      ;;
    pages | session | memory | calls | compress | cost | cache | freshness)
      "$here/$part/run.sh" || failed+=("$part")
      ;;
    *) bench_die "unknown part $part" ;;
  esac
done

cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
header="$(date '+%Y-%m-%d %H:%M %Z'); $BENCH_NCPU cores ($cpu_model); $BENCH_LAYOUT; ${ROUNDS:-3} rounds each"

table() {
  python3 - "$rows" "$1" <<'PY'
import sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
md = sys.argv[2] == "md"
head = ["area", "measurement", "result (medians)", "target", ""]
if md:
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---" for _ in head) + "|")
    for r in rows:
        r = (r + [""] * 5)[:5]
        print("| " + " | ".join(c.replace("|", "\\|") for c in r) + " |")
else:
    w = [max(len(r[i]) if i < len(r) else 0 for r in rows + [head]) for i in range(5)]
    for r in [head] + rows:
        r = (r + [""] * 5)[:5]
        print("  ".join(c.ljust(w[i]) for i, c in enumerate(r)).rstrip())
PY
}

echo
echo "Benchmarks: $header"
table text
if ((${#failed[@]})); then echo "parts that failed: ${failed[*]}"; fi

if [[ -z ${SF_BENCH_NO_RESULTS:-} ]]; then
  {
    echo "# Benchmark results"
    echo
    echo "Latest \`make bench\`: $header."
    echo
    echo "Every figure is a median over rounds; ratios compare two things measured side by"
    echo "side in the same run on the same CPUs. The machine is shared, so absolute figures"
    echo "vary between runs; the ratios are what to read."
    echo
    table md
    if ((${#failed[@]})); then echo; echo "Parts that failed in this run: ${failed[*]}."; fi
    # What the figures mean and what was measured by hand, kept across runs.
    for note in "$here"/notes/*.md; do
      [[ -f $note ]] || continue
      echo
      cat "$note"
    done
  } >"$here/RESULTS.md"
  echo "(written to bench/RESULTS.md)"
fi
((${#failed[@]} == 0))
