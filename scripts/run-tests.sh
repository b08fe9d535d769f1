#!/usr/bin/env bash
# Runs ctest in a build directory with a private MariaDB started for the run.
set -euo pipefail
cd "$(dirname "$0")/.."
builddir=${1:-build/test}
root=$(pwd)
if [[ -x scripts/mariadb.sh ]]; then
  export SF_MARIADB_DIR="$root/.tmp/mariadb-test"
  ./scripts/mariadb.sh start
  trap './scripts/mariadb.sh stop' EXIT
  SF_TEST_MYSQL_DSN=$(./scripts/mariadb.sh dsn)
  export SF_TEST_MYSQL_DSN
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$builddir" --output-on-failure -j "$(nproc)" --timeout 600
