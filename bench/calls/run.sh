#!/usr/bin/env bash
# Per-call costs from the Google Benchmarks (cookie codec, route matching and link
# building, page rendering), medians over repetitions, pinned to one server CPU.
# The codec is shown next to the OpenSSL work alone that the envelope needs.
#
# Settings: REPS (5), MIN_TIME (seconds per repetition, 0.2), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

REPS=${REPS:-5}
MIN_TIME=${MIN_TIME:-0.2}

bench_need taskset python3
bench_init calls
bench_build cookie_bench routes_bench render_bench

run() {
  taskset -c "${server_set%%-*}" "$BENCH_BUILD/$1" --benchmark_repetitions="$REPS" \
    --benchmark_min_time="$MIN_TIME" --benchmark_report_aggregates_only=true \
    --benchmark_format=json 2>/dev/null >"$BENCH_DIR/$1.json"
}
for b in cookie_bench routes_bench render_bench; do run "$b"; done

python3 - "$BENCH_DIR" <<'PY' | while IFS='|' read -r label value; do bench_row "calls" "$label" "$value" "" ""; done
import json, sys, os
d = sys.argv[1]
med = {}
for f in ("cookie_bench", "routes_bench", "render_bench"):
    with open(os.path.join(d, f + ".json")) as fh:
        for b in json.load(fh)["benchmarks"]:
            if b.get("aggregate_name") == "median":
                scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b.get("time_unit", "ns")]
                med[b["run_name"]] = b["cpu_time"] * scale

def show(ns):
    return f"{ns / 1000:.2f} us" if ns >= 1000 else f"{ns:.0f} ns"

rows = [
    ("cookie decode (signed-in visitor, 300-byte payload)", "BM_Decode", "BM_FloorDecrypt"),
    ("cookie encode", "BM_Encode", "BM_FloorEncrypt"),
    ("cookie encode after a change (payload rebuilt)", "BM_EncodeFromValues", "BM_FloorEncrypt"),
    ("route match, category hit (default rule)", "BM_MatchInfo_Default_Category_Hit", None),
    ("route match, product miss (default rule)", "BM_MatchInfo_Default_Product_Miss", None),
    ("route ownership, miss on both rules", "BM_Owns_Combined_Miss", None),
    ("link building, product (default rule)", "BM_BuildPath_Default_Product", None),
    ("render product page", "BM_ProductPage", None),
    ("render category page, 48 cards", "BM_CategoryPage48", None),
]
for label, name, floor in rows:
    if name not in med:
        continue
    text = show(med[name]) + " per call"
    if floor and floor in med and med[floor] > 0:
        text += f" ({med[name] / med[floor]:.2f}x the OpenSSL work alone, {show(med[floor])})"
    print(f"{label}|{text}")
PY
