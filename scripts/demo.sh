#!/usr/bin/env bash
# Self-contained demo: a private MariaDB with the demo shop, the stand-in shop as the
# upstream, and the service on :8080 (override with APP_ADDR). Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build/release/storefront-proxy"
stub="$root/build/release/stub-shop"
[[ -x "$bin" && -x "$stub" ]] || { echo "demo: build first (make build)" >&2; exit 1; }

export SF_MARIADB_DIR="$root/.tmp/mariadb-demo"
stub_pid="" svc_pid=""
cleanup() {
  [[ -n $svc_pid ]] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null
  if [[ -n $stub_pid ]]; then
    kill "$stub_pid" 2>/dev/null || true
    wait "$stub_pid" 2>/dev/null || true
  fi
  ./scripts/mariadb.sh stop || true
}
# Set before the server starts, so a failed load stops it too.
trap cleanup EXIT INT TERM
./scripts/mariadb.sh start
rootdsn=$(./scripts/mariadb.sh dsn)
./scripts/load-demo-db.sh --replace "$rootdsn" quorvia_shop
# The demo shop sends pages asked for by another address to their own (301), as shops
# usually do; the tests' copy of the demo leaves this off.
./scripts/mysql.sh "${rootdsn%/}/quorvia_shop" -e \
  "INSERT INTO ps_configuration (name, value, date_add, date_upd)
   VALUES ('PS_CANONICAL_REDIRECT', '2', NOW(), NOW())"
./scripts/mysql.sh "$rootdsn" -e 'CREATE DATABASE IF NOT EXISTS quorvia_app'

upstream_port=${DEMO_UPSTREAM_PORT:-8081}
"$stub" --addr "127.0.0.1:$upstream_port" --img-dir "$root/tools/stub-shop/img" >"$root/.tmp/stub-shop.log" 2>&1 &
stub_pid=$!

# A cookie key of the shop's format, made for this demo only.
keyfile="$root/.tmp/demo-cookie-key"
if [[ ! -s "$keyfile" ]]; then
  umask 077
  ./scripts/new-cookie-key.sh >"$keyfile"
fi

export APP_ADDR=${APP_ADDR:-:8080}
# The stand-in shop has no theme of its own: the demo shows our own look.
export STOREFRONT_THEME=${STOREFRONT_THEME:-own}
export PRESTASHOP_PROXY_TARGET="http://127.0.0.1:$upstream_port"
export PRESTASHOP_DB_DSN="${rootdsn%/}/quorvia_shop?charset=utf8mb4&parseTime=true&loc=UTC"
export APP_DB_DSN="${rootdsn%/}/quorvia_app?charset=utf8mb4&parseTime=true&loc=UTC"
export PRESTASHOP_COOKIE_KEY
PRESTASHOP_COOKIE_KEY=$(cat "$keyfile")
export PRESTASHOP_BASE_URL=${PRESTASHOP_BASE_URL:-http://localhost:${APP_ADDR##*:}}

echo "demo: serving on http://localhost:${APP_ADDR##*:}  (the README lists what to look at; node scripts/demo-tour.mjs walks it)" >&2
# In the background, so a signal to this script stops everything at once.
"$bin" &
svc_pid=$!
wait "$svc_pid"
