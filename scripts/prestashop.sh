#!/usr/bin/env bash
# A real PrestaShop shop for tests and demos, installed offline from its release archive
# by its own CLI installer with the demo catalogue, served by a private Apache with
# mod_php and the installer's .htaccess, on a private MariaDB.
#
#   scripts/prestashop.sh start    install (first time, or when the archive or the domain
#                                  changed) and start; nothing when already running
#   scripts/prestashop.sh stop     stop Apache and the shop's MariaDB
#   scripts/prestashop.sh env      the service's settings for this shop, KEY=VALUE lines
#   scripts/prestashop.sh status   "running" with the addresses, or "stopped" (exit 1)
#   scripts/prestashop.sh admin NAME ARGS...
#                                  a back-office action of scripts/prestashop/NAME.php on
#                                  the installed shop, run as its web user (tests change
#                                  shop data only this way)
#
# Settings (environment):
#   SF_SHOP_DIR         everything lives here (default <repo>/.tmp/shop): www/ the shop,
#                       apache/, mariadb/, the service's database password (0600)
#   SF_SHOP_DOMAIN      the host:port shoppers use to reach the service in front of the
#                       shop; it becomes the shop's domain (default localhost:8080)
#   SF_SHOP_PORT        Apache's loopback port (default: a free one, then kept)
#   PRESTASHOP_RELEASE  the release archive (default ../shared/prestashop/release/
#                       prestashop-8.1.7.tar.xz beside the repository)
#
# Nothing in the shop is changed after its installer: the installer writes the
# configuration, .htaccess and demo data; this script adds US dollars as the back office
# would (tests switch currencies), the product details the demo lacks
# (scripts/prestashop/details.php) and a database user with exactly the grants the README
# gives the service. Nothing is downloaded: the installer's translation packs are given to
# it as empty local packs (the theme's labels then stay in English).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/ports.sh
source "$root/scripts/lib/ports.sh"
dir=${SF_SHOP_DIR:-$root/.tmp/shop}
mkdir -p "$dir"
# Apache's user must pass through to www/; the secrets inside stay 0600 or in 0700 folders.
chmod 711 "$dir"
dir=$(cd "$dir" && pwd)
domain=${SF_SHOP_DOMAIN:-localhost:8080}
release=${PRESTASHOP_RELEASE:-$root/../shared/prestashop/release/prestashop-8.1.7.tar.xz}

www=$dir/www
apache_dir=$dir/apache
stamp=$dir/installed
svc_pwfile=$dir/service-password
portfile=$apache_dir/port
export SF_MARIADB_DIR=$dir/mariadb

die() {
  echo "prestashop.sh: $*" >&2
  exit 1
}

[[ $domain =~ ^[A-Za-z0-9.-]+(:[0-9]+)?$ ]] || die "SF_SHOP_DOMAIN must be host or host:port, not \"$domain\""

# Apache drops to www-data when started as root; otherwise it runs as the caller.
if [[ $(id -u) -eq 0 ]]; then
  web_user=www-data
else
  web_user=$(id -un)
fi
as_web() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$web_user" -- "$@"
  else
    "$@"
  fi
}

db() { mariadb --defaults-file="$SF_MARIADB_DIR/client.cnf" "$@"; }

apache_pid() {
  [[ -f $apache_dir/httpd.pid ]] || return 1
  local pid
  pid=$(<"$apache_dir/httpd.pid")
  [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null && echo "$pid"
}

apache_port() {
  if [[ -n ${SF_SHOP_PORT:-} ]]; then
    echo "$SF_SHOP_PORT"
    return
  fi
  free_port "$portfile" || die "no free loopback port for Apache"
}

# What an installation was made from: a different archive or domain means a new one.
# The installer writes the database's port into the shop's parameters: a server that had
# to move to another port (its old one taken meanwhile) needs the shop installed again.
want_stamp() {
  printf 'archive %s\ndomain %s\ndatabase port %s\nlayout 6\n' \
    "$(sha256sum "$release" | cut -d' ' -f1)" "$domain" "$(<"$SF_MARIADB_DIR/port")"
}

install_shop() {
  [[ -f $release ]] || die "no release archive at $release (set PRESTASHOP_RELEASE)"
  command -v php >/dev/null || die "php not found (scripts/install-deps.sh installs it)"
  local t0=$SECONDS
  echo "prestashop.sh: installing PrestaShop for http://$domain from $(basename "$release")" >&2
  rm -f "$stamp"
  rm -rf "$www"
  mkdir -p "$www"
  tar -xJf "$release" -C "$www" --strip-components=1
  mkdir -p "$www/var/logs"
  # The installer downloads these unless they are there; empty packs keep it offline.
  python3 - "$www/translations" <<'PY'
import sys, zipfile, os
d = sys.argv[1]
for locale in ("en-US", "fr-FR"):
    for kind in ("sf", "emails"):
        zipfile.ZipFile(os.path.join(d, f"{kind}-{locale}.zip"), "w").close()
for iso in ("en", "fr"):
    open(os.path.join(d, f"{iso}.gzip"), "wb").close()
PY
  if [[ $(id -u) -eq 0 ]]; then chown -R "$web_user:" "$www"; fi

  db -e 'DROP DATABASE IF EXISTS prestashop; DROP DATABASE IF EXISTS storefront'
  local pw port
  pw=$(<"$SF_MARIADB_DIR/root-password")
  port=$(<"$SF_MARIADB_DIR/port")
  # The installer takes the database password on its command line only; this one is the
  # private server's, on loopback, made for this directory.
  if ! (cd "$www" && as_web php install/index_cli.php \
    --domain="$domain" --db_server="127.0.0.1:$port" --db_user=root --db_password="$pw" \
    --db_name=prestashop --db_create=1 --prefix=ps_ --language=en --country=fr \
    --fixtures=1 --rewrite=1 --name=PrestaShop --email=pub@prestashop.com \
    --password='Correct Horse Battery Staple' --timezone=Europe/Paris) >"$dir/install.log" 2>&1 ||
    ! grep -q 'Installation successful' "$dir/install.log"; then
    tail -n 30 "$dir/install.log" >&2
    die "the shop's installer failed (log: $dir/install.log)"
  fi
  # The shop refuses to run while its installer is there.
  rm -rf "$www/install"
  # The details the demo lacks (volume discounts, a minimal quantity, a unit price, an
  # eco-tax, a condition, an attachment, accessories), saved through the shop's own classes.
  # Before the dollars: saving a product indexes its prices in every currency, and the
  # demo's price index has none in a currency added later (the listing tests rely on it).
  (cd "$www" && as_web php "$root/scripts/prestashop/details.php" "$www") >>"$dir/install.log" 2>&1 ||
    die "adding the product details failed (log: $dir/install.log)"
  (cd "$www" && as_web php "$root/scripts/prestashop/add-currency.php" "$www" USD 1.08) >>"$dir/install.log" 2>&1 ||
    die "adding US dollars failed (log: $dir/install.log)"

  # The service's own database user: exactly the grants the README gives it.
  local spw
  spw=$(openssl rand -hex 24)
  (
    umask 077
    printf '%s\n' "$spw" >"$svc_pwfile"
  )
  db <<SQL
CREATE DATABASE storefront CHARACTER SET utf8mb4;
DROP USER IF EXISTS 'storefront'@'127.0.0.1';
CREATE USER 'storefront'@'127.0.0.1' IDENTIFIED BY '$spw';
GRANT SELECT ON prestashop.* TO 'storefront'@'127.0.0.1';
GRANT INSERT ON prestashop.ps_guest TO 'storefront'@'127.0.0.1';
GRANT INSERT ON prestashop.ps_connections TO 'storefront'@'127.0.0.1';
GRANT INSERT ON prestashop.ps_page TO 'storefront'@'127.0.0.1';
GRANT INSERT ON prestashop.ps_page_type TO 'storefront'@'127.0.0.1';
GRANT REPLICATION SLAVE, BINLOG MONITOR ON *.* TO 'storefront'@'127.0.0.1';
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX ON storefront.* TO 'storefront'@'127.0.0.1';
SQL
  want_stamp >"$stamp"
  echo "prestashop.sh: installed in $((SECONDS - t0)) s" >&2
}

write_apache_conf() {
  local port=$1
  mkdir -p "$apache_dir"
  local user_lines=""
  if [[ $(id -u) -eq 0 ]]; then
    user_lines=$'User www-data\nGroup www-data'
  fi
  local mods=/usr/lib/apache2/modules
  cat >"$apache_dir/httpd.conf" <<CONF
# Written by scripts/prestashop.sh: a private Apache for the test shop.
ServerRoot /etc/apache2
ServerName localhost
Listen 127.0.0.1:$port
PidFile $apache_dir/httpd.pid
ErrorLog $apache_dir/error.log
LogLevel warn
$user_lines
LoadModule mpm_prefork_module $mods/mod_mpm_prefork.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule dir_module $mods/mod_dir.so
LoadModule mime_module $mods/mod_mime.so
LoadModule rewrite_module $mods/mod_rewrite.so
LoadModule env_module $mods/mod_env.so
LoadModule headers_module $mods/mod_headers.so
LoadModule setenvif_module $mods/mod_setenvif.so
LoadModule php_module $mods/libphp8.2.so
TypesConfig /etc/mime.types
DirectoryIndex index.php index.html
StartServers 4
MinSpareServers 4
MaxSpareServers 16
MaxRequestWorkers 64
KeepAlive On
KeepAliveTimeout 5
DocumentRoot $www
<Directory />
  AllowOverride None
  Require all denied
</Directory>
<Directory $www>
  Options FollowSymLinks
  AllowOverride All
  Require all granted
</Directory>
<FilesMatch "\\.php\$">
  SetHandler application/x-httpd-php
</FilesMatch>
php_admin_value memory_limit 512M
php_admin_value max_execution_time 120
LogFormat "%h \\"%r\\" %>s %b %D \\"%{Host}i\\"" shop
CustomLog $apache_dir/access.log shop
CONF
}

start() {
  ./scripts/mariadb.sh start
  if [[ ! -f $stamp || "$(cat "$stamp")" != "$(want_stamp)" ]]; then
    stop_apache
    install_shop
  fi
  if apache_pid >/dev/null; then
    return 0
  fi
  local port
  port=$(apache_port)
  write_apache_conf "$port"
  rm -f "$apache_dir/httpd.pid"
  apache2 -f "$apache_dir/httpd.conf" -k start || die "Apache did not start (log: $apache_dir/error.log)"
  echo "$port" >"$portfile"
  local up=0
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null -H "Host: $domain" "http://127.0.0.1:$port/robots.txt"; then
      up=1
      break
    fi
    sleep 0.1
  done
  if ((!up)); then
    tail -n 20 "$apache_dir/error.log" >&2 || true
    die "Apache does not answer on 127.0.0.1:$port"
  fi
  # A cold shop builds its translation catalogues on the first page of each language,
  # and two requests building the same one at once can fail: build them one at a time.
  local iso
  for iso in $(db -N prestashop -e 'SELECT iso_code FROM ps_lang WHERE active = 1'); do
    curl -s -o /dev/null -H "Host: $domain" "http://127.0.0.1:$port/$iso/" || true
  done
  # MariaDB 10.11 has been seen to crash on one of the shop's first queries (dropping an
  # on-disk temporary table); the shop is no use without it: say so and start it again.
  if ! ./scripts/mariadb.sh status >/dev/null; then
    echo "prestashop.sh: the shop's MariaDB stopped during the warm-up (log: $SF_MARIADB_DIR/server.log); starting it again" >&2
    ./scripts/mariadb.sh start
  fi
}

stop_apache() {
  local pid
  pid=$(apache_pid) || return 0
  apache2 -f "$apache_dir/httpd.conf" -k stop 2>/dev/null || kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

stop() {
  stop_apache
  ./scripts/mariadb.sh stop
}

env_lines() {
  apache_pid >/dev/null || die "not running (run '$0 start')"
  local dbport spw
  dbport=$(<"$SF_MARIADB_DIR/port")
  spw=$(<"$svc_pwfile")
  cat <<ENV
PRESTASHOP_PROXY_TARGET=http://127.0.0.1:$(<"$portfile")
PRESTASHOP_PROJECT_ROOT=$www
PRESTASHOP_BASE_URL=http://$domain
PRESTASHOP_DB_DSN=storefront:$spw@tcp(127.0.0.1:$dbport)/prestashop?charset=utf8mb4&parseTime=true&loc=UTC
APP_DB_DSN=storefront:$spw@tcp(127.0.0.1:$dbport)/storefront?charset=utf8mb4&parseTime=true&loc=UTC
ENV
}

cd "$root"
case ${1:-} in
  start) start ;;
  stop) stop ;;
  env) env_lines ;;
  admin)
    name=${2:-}
    [[ $name =~ ^[a-z-]+$ && -f $root/scripts/prestashop/$name.php ]] || die "no back-office action \"$name\""
    [[ -f $stamp ]] || die "not installed (run '$0 start')"
    shift 2
    (cd "$www" && as_web php "$root/scripts/prestashop/$name.php" "$www" "$@")
    ;;
  status)
    if pid=$(apache_pid); then
      echo "running: shop on http://127.0.0.1:$(<"$portfile") for http://$domain (Apache pid $pid)"
    else
      echo stopped
      exit 1
    fi
    ;;
  *)
    echo "usage: $0 start|stop|env|status|admin NAME ARGS..." >&2
    exit 2
    ;;
esac
