#!/usr/bin/env bash
# Checks the deploy files on this machine without installing or starting anything:
#   - nginx.conf.example with `nginx -t`, included the way the system's nginx.conf
#     includes conf.d (so directives it already sets are caught as duplicates), with a
#     throwaway self-signed certificate in place of the real one;
#   - storefront-proxy.service with `systemd-analyze verify` (ExecStart pointed at an
#     existing program, as the binary is not installed here).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/sf-deploy-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
status=0

if command -v nginx >/dev/null 2>&1; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=shop.example.com \
    -keyout "$work/privkey.pem" -out "$work/fullchain.pem" 2>/dev/null
  sed "s#/etc/letsencrypt/live/shop.example.com/#$work/#" "$here/nginx.conf.example" >"$work/site.conf"
  if [[ -f /etc/nginx/nginx.conf ]]; then
    # The system's main file with its own sites left out and every path made private.
    sed -e "s#^\s*pid .*#pid $work/nginx.pid;#" \
      -e "s#^\(\s*\)error_log .*#\1error_log $work/error.log;#" \
      -e "s#^\(\s*\)access_log .*#\1access_log $work/access.log;#" \
      -e "s#include /etc/nginx/conf.d/\*.conf;#include $work/site.conf;#" \
      -e "s#include /etc/nginx/sites-enabled/\*;##" /etc/nginx/nginx.conf >"$work/nginx.conf"
  else
    printf 'pid %s/nginx.pid;\nevents {}\nhttp {\n  include %s/site.conf;\n}\n' "$work" "$work" >"$work/nginx.conf"
  fi
  if nginx -t -q -p "$work" -c "$work/nginx.conf" -e "$work/error.log"; then
    echo "nginx.conf.example: ok"
  else
    echo "nginx.conf.example: FAILED" >&2
    status=1
  fi
else
  echo "nginx.conf.example: skipped (nginx not installed)"
fi

if command -v systemd-analyze >/dev/null 2>&1; then
  sed 's#^ExecStart=.*#ExecStart=/bin/true#' "$here/storefront-proxy.service" \
    >"$work/storefront-proxy.service"
  if systemd-analyze verify "$work/storefront-proxy.service"; then
    echo "storefront-proxy.service: ok"
  else
    echo "storefront-proxy.service: FAILED" >&2
    status=1
  fi
else
  echo "storefront-proxy.service: skipped (systemd-analyze not installed)"
fi
exit "$status"
