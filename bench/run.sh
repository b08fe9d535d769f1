#!/usr/bin/env bash
# The side-by-side benchmarks (run by `make bench` after `make build`): the full report
# when bench/report.sh is there, else the proxy comparison alone.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -x bench/report.sh ]]; then
  exec ./bench/report.sh "$@"
fi
exec ./bench/proxy/run.sh
