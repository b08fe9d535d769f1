#!/usr/bin/env bash
# The real-shop suite: PrestaShop's own install with its demo catalogue
# (scripts/prestashop.sh), the service in front of it started as the README tells an
# operator (the installation root, the shop's own settings, a database user with the
# README's grants), then the node tests in tests/shop against both.
#
#   tests/shop/run.sh BUILDDIR [TEST FILES...]   (default: every tests/shop/*.test.mjs)
#
# The shop lives in $SF_SHOP_DIR (default .tmp/shop-test) and is installed once; later
# runs only start it. The service's address is the shop's domain, so it is kept in
# that directory too. Logs: $SF_SHOP_DIR/service.log, apache/, install.log.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
builddir=$(cd "${1:?usage: tests/shop/run.sh BUILDDIR [TEST FILES...]}" && pwd)
shift
bin=$builddir/storefront-proxy
[[ -x $bin ]] || { echo "shop tests: no $bin (build first)" >&2; exit 2; }

export SF_SHOP_DIR=${SF_SHOP_DIR:-$root/.tmp/shop-test}
mkdir -p "$SF_SHOP_DIR"

# shellcheck source=../../scripts/lib/ports.sh
source "$root/scripts/lib/ports.sh"

# The service's port is the shop's domain: keep it while it is free (a new one means a
# new install, about 15 s).
portfile=$SF_SHOP_DIR/service-port
port=$(free_port "$portfile") || { echo "shop tests: no free port" >&2; exit 1; }
echo "$port" >"$portfile"
export SF_SHOP_DOMAIN=127.0.0.1:$port

svc_pid=""
cleanup() {
  if [[ -n $svc_pid ]]; then
    kill -TERM "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
  fi
  ./scripts/prestashop.sh stop || true
}
trap cleanup EXIT

./scripts/prestashop.sh start
# The operator's settings: what scripts/prestashop.sh says of the shop, nothing else.
while IFS='=' read -r key value; do
  [[ -n $key ]] && export "$key=$value"
done < <(./scripts/prestashop.sh env)
direct=$PRESTASHOP_PROXY_TARGET

export APP_ADDR=$SF_SHOP_DOMAIN
metrics_port=$(free_port) || { echo "shop tests: no free port" >&2; exit 1; }
export METRICS_ADDR=127.0.0.1:$metrics_port
export SF_SHOP_SERVICE_LOG=$SF_SHOP_DIR/service.log
"$bin" >"$SF_SHOP_SERVICE_LOG" 2>&1 &
svc_pid=$!
for _ in $(seq 1 300); do
  if curl -sf -o /dev/null "http://$SF_SHOP_DOMAIN/readyz"; then break; fi
  if ! kill -0 "$svc_pid" 2>/dev/null; then
    tail -n 30 "$SF_SHOP_SERVICE_LOG" >&2
    echo "shop tests: the service exited during start-up" >&2
    exit 1
  fi
  sleep 0.1
done
curl -sf -o /dev/null "http://$SF_SHOP_DOMAIN/readyz" || {
  tail -n 30 "$SF_SHOP_SERVICE_LOG" >&2
  echo "shop tests: the service is not ready" >&2
  exit 1
}

export SF_SHOP_PUBLIC=http://$SF_SHOP_DOMAIN
export SF_SHOP_DIRECT=$direct
export SF_SHOP_DB_CNF=$SF_SHOP_DIR/mariadb/client.cnf
export SF_SHOP_METRICS=http://$METRICS_ADDR
# For tests that start an instance of their own (a shop setting read at start-up).
export SF_SHOP_SERVICE_BIN=$bin

tests=("$@")
if [[ ${#tests[@]} -eq 0 ]]; then
  tests=(tests/shop/*.test.mjs)
fi
# One file at a time: they share the one shop and its database.
node --test --test-concurrency=1 "${tests[@]}"
