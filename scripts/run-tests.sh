#!/usr/bin/env bash
# Runs ctest in a build directory with a private MariaDB started for the run.
#
#   scripts/run-tests.sh [BUILDDIR] [CTEST ARGS...]
#
# BUILDDIR defaults to build/test; further arguments go to ctest (for example
# `-R '^e2e$'` to run only the end-to-end suite). A ThreadSanitizer build (SF_TSAN in
# its CMake cache) runs with scripts/tsan.supp, and every report of the test programs
# and of the processes they start fails the run, even when a test did not notice it.
set -euo pipefail
cd "$(dirname "$0")/.."
builddir=${1:-build/test}
shift || true
root=$(pwd)

if [[ ! -f $builddir/CMakeCache.txt ]]; then
  echo "run-tests.sh: $builddir is not a configured build directory" >&2
  exit 2
fi
tsan=0
grep -q '^SF_TSAN:BOOL=ON$' "$builddir/CMakeCache.txt" && tsan=1

mariadb_started=0
reports=""
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [[ -n $reports ]]; then rm -rf "$reports"; fi
  if ((mariadb_started)); then ./scripts/mariadb.sh stop; fi
}
trap cleanup EXIT

if [[ -x scripts/mariadb.sh ]]; then
  # One server per kind of build, so an ASan and a TSan run may overlap.
  if [[ $tsan -eq 1 ]]; then
    export SF_MARIADB_DIR=${SF_MARIADB_DIR:-$root/.tmp/mariadb-tsan}
  else
    export SF_MARIADB_DIR=${SF_MARIADB_DIR:-$root/.tmp/mariadb-test}
  fi
  mariadb_started=1
  ./scripts/mariadb.sh start
  SF_TEST_MYSQL_DSN=$(./scripts/mariadb.sh dsn)
  export SF_TEST_MYSQL_DSN
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

jobs=$(nproc)
timeout=600
if [[ $tsan -eq 1 ]]; then
  # Reports go to one file per process; the run fails when any was written.
  reports=$(mktemp -d "${TMPDIR:-/tmp}/sf-tsan.XXXXXX")
  # The caller's own TSAN_OPTIONS come last and win.
  export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:history_size=4:log_path=$reports/report${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
  # Instrumented processes are several times slower and larger: fewer at once, more time.
  jobs=$(((jobs + 1) / 2))
  timeout=1200
fi

status=0
ctest --test-dir "$builddir" --output-on-failure -j "$jobs" --timeout "$timeout" "$@" || status=$?

if [[ $tsan -eq 1 ]]; then
  shopt -s nullglob
  found=("$reports"/report*)
  if [[ ${#found[@]} -gt 0 ]]; then
    echo "=== ThreadSanitizer reports (${#found[@]} processes) ===" >&2
    for f in "${found[@]}"; do
      echo "--- $(basename "$f") ---" >&2
      cat "$f" >&2
    done
    [[ $status -eq 0 ]] && status=1
  fi
fi
exit "$status"
