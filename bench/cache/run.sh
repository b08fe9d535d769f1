#!/usr/bin/env bash
# The catalogue cache alone (bench/cache_bench.cpp): its footprint with 10,000 products
# in 2 languages and 400 category pages, its bound under a scan of 100,000 distinct
# pages, and the cost of a hit on one and on four threads.
#
# Settings: REPS (3), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

REPS=${REPS:-3}

bench_need taskset python3
bench_init cache
bench_build cache_bench

taskset -c "$server_set" "$BENCH_BUILD/cache_bench" --benchmark_repetitions="$REPS" \
  --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null \
  >"$BENCH_DIR/cache_bench.json"

python3 - "$BENCH_DIR/cache_bench.json" <<'PY' | while IFS='|' read -r label value target verdict; do bench_row "cache" "$label" "$value" "$target" "$verdict"; done
import json, sys
med = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("aggregate_name") == "median":
        med[b["run_name"].replace("/iterations:1", "")] = b

f = med.get("BM_Footprint10kProducts2Languages")
if f:
    print(f"footprint, 10,000 products x 2 languages + 400 category pages of 48 cards"
          f"|{f['heap_MiB']:.1f} MiB heap ({f['estimated_MiB']:.1f} MiB as the bound counts it,"
          f" {int(f['entries'])} entries)||")
for mib in (16, 128):
    s = med.get(f"BM_Scan100kDistinctPages/{mib}")
    if not s:
        continue
    ok = "ok" if s["peak_estimated_MiB"] <= s["bound_MiB"] else "MISSED"
    print(f"scan of 100,000 distinct product pages, CATALOG_CACHE_BYTES={mib}m"
          f"|peak {s['peak_estimated_MiB']:.1f} MiB counted, {s['peak_heap_MiB']:.1f} MiB heap;"
          f" {int(s['entries'])} kept, {int(s['evictions'])} evicted|<= {mib} MiB|{ok}")
s = med.get("BM_PageMemoScan100kDistinctPages/64")
if s:
    ok = "ok" if s["peak_heap_MiB"] <= s["bound_MiB"] * 1.1 else "MISSED"
    print(f"scan of 100,000 distinct pages of 25 KB kept rendered, PAGE_CACHE_BYTES=64m"
          f"|peak {s['peak_heap_MiB']:.1f} MiB heap; {int(s['entries'])} kept,"
          f" {int(s['evictions'])} evicted|<= 64 MiB (+10%)|{ok}")
for threads in (1, 4):
    h = med.get(f"BM_Hit/real_time/threads:{threads}")
    if h:
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[h.get("time_unit", "ns")]
        ns = h['real_time'] * scale
        print(f"hit, warm product page, {threads} thread(s) reading at once"
              f"|{ns:.0f} ns per read ({1e3 / ns:.1f} M reads/s)||")
PY
