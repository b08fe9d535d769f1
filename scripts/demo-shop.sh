#!/usr/bin/env bash
# The real-shop demo: PrestaShop's own install with its demo catalogue (from the release
# archive, PRESTASHOP_RELEASE, by default the one in ../shared), served by a private
# Apache and MariaDB, with the service in front of it on http://localhost:8080 (APP_ADDR
# moves it; the shop's domain follows). Ctrl-C stops everything; the shop stays
# installed in .tmp/shop-demo for the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bin="$root/build/release/storefront-proxy"
[[ -x "$bin" ]] || { echo "demo-shop: build first (make build)" >&2; exit 1; }

export APP_ADDR=${APP_ADDR:-:8080}
port=${APP_ADDR##*:}
host=${APP_ADDR%:*}
[[ -z $host || $host == 0.0.0.0 || $host == "[::]" ]] && host=localhost
export SF_SHOP_DIR=${SF_SHOP_DIR:-$root/.tmp/shop-demo}
export SF_SHOP_DOMAIN=$host:$port

svc_pid=""
cleanup() {
  if [[ -n $svc_pid ]]; then
    kill "$svc_pid" 2>/dev/null || true
    wait "$svc_pid" 2>/dev/null || true
  fi
  ./scripts/prestashop.sh stop || true
}
trap cleanup EXIT INT TERM
./scripts/prestashop.sh start
# The operator's settings for this shop (the installation root, its database through a
# user with the README's grants), exactly as the README's "Running next to a real shop".
while IFS='=' read -r key value; do
  [[ -n $key ]] && export "$key=$value"
done < <(./scripts/prestashop.sh env)

cat >&2 <<MSG
demo-shop: PrestaShop 8.1.7 with its demo catalogue on http://$SF_SHOP_DOMAIN
  ours:  http://$SF_SHOP_DOMAIN/en/3-clothes  http://$SF_SHOP_DOMAIN/en/men/1-1-hummingbird-printed-t-shirt.html
  shop's: http://$SF_SHOP_DOMAIN/en/  /en/login (pub@prestashop.com / 123456789)  /en/cart
  back office: http://$SF_SHOP_DOMAIN/admin/ (pub@prestashop.com / Correct Horse Battery Staple)
MSG
"$bin" &
svc_pid=$!
wait "$svc_pid"
