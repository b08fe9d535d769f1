#!/usr/bin/env bash
# Our pages compressed on the fly: wire size against the page and the CPU per page, for
# the levels the service uses (brotli 4, gzip 5) and their neighbours, from
# compress_bench (rendered sample pages, compressed in the writer's 4096-byte pieces).
#
# Settings: REPS (5), MIN_TIME (seconds per repetition, 0.2), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

REPS=${REPS:-5}
MIN_TIME=${MIN_TIME:-0.2}

bench_need taskset python3
bench_init compress
bench_build compress_bench

taskset -c "${server_set%%-*}" "$BENCH_BUILD/compress_bench" --benchmark_repetitions="$REPS" \
  --benchmark_min_time="$MIN_TIME" --benchmark_report_aggregates_only=true \
  --benchmark_format=json 2>/dev/null >"$BENCH_DIR/compress_bench.json"

python3 - "$BENCH_DIR/compress_bench.json" <<'PY' | while IFS='|' read -r label value; do bench_row "compress" "$label" "$value" "" ""; done
import json, sys
med = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    # Medians over repetitions; a single repetition has only its own figure.
    if b.get("aggregate_name") == "median" or b.get("run_type") == "iteration":
        med.setdefault(b["run_name"], b)
        if b.get("aggregate_name") == "median":
            med[b["run_name"]] = b
pages = {0: "product page", 1: "category page, 48 cards"}
codings = {1: "gzip", 2: "brotli"}
used = {1: 5, 2: 4}
for page, pname in pages.items():
    for coding, cname in codings.items():
        for level in sorted({l for (p, c, l) in [tuple(int(x.split(":")[1]) for x in n.split("/")[1:]) for n in med] if p == page and c == coding}):
            b = med.get(f"BM_Compress/page:{page}/coding:{coding}/level:{level}")
            if not b:
                continue
            us = b["cpu_time"] * {"ns": 1e-3, "us": 1, "ms": 1e3}[b.get("time_unit", "ns")]
            mark = " (served)" if used[coding] == level else ""
            print(f"{pname}, {cname} {level}{mark}|{b['wire_bytes']:.0f} of {b['page_bytes']:.0f} bytes ({b['ratio'] * 100:.1f}%), {us:.0f} us per page")
PY
