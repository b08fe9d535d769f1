#!/usr/bin/env bash
# Loads the demo shop (schema and catalogue) into one database of a MariaDB or
# MySQL server through the `mariadb` client.
#
#   scripts/load-demo-db.sh [--replace] <dsn-or-socket> <dbname>
#
# <dsn-or-socket> is either the path of the server's socket (user root) or a data
# source name such as root:secret@tcp(127.0.0.1:3307)/ or root@unix(/run/my.sock)/
# (a database named in it is ignored). The database is created when missing.
# A database that already holds tables is left alone unless --replace is given,
# which drops and recreates it: never point that at a real shop.
set -euo pipefail

usage() {
  echo "usage: $0 [--replace] <dsn-or-socket> <dbname>" >&2
  exit 2
}

replace=0
if [[ ${1:-} == --replace ]]; then
  replace=1
  shift
fi
[[ $# -eq 2 ]] || usage
target=$1
db=$2

here=$(cd "$(dirname "$0")" && pwd)
schema="$here/sql/shop_schema.sql"
demo="$here/sql/demo_shop.sql"

if [[ ! $db =~ ^[A-Za-z0-9_]{1,64}$ ]]; then
  echo "$0: invalid database name (letters, digits and _ only): $db" >&2
  exit 2
fi

user=root password="" host="" port="" socket=""
if [[ $target == /* ]]; then
  socket=$target
elif [[ $target =~ ^(.*)@(tcp|unix)\(([^\)]*)\)(/[^?]*)?(\?.*)?$ ]]; then
  creds=${BASH_REMATCH[1]}
  proto=${BASH_REMATCH[2]}
  addr=${BASH_REMATCH[3]}
  user=${creds%%:*}
  [[ $creds == *:* ]] && password=${creds#*:}
  if [[ $proto == unix ]]; then
    socket=$addr
  elif [[ $addr =~ ^\[([^]]*)\](:([0-9]+))?$ ]]; then
    host=${BASH_REMATCH[1]}
    port=${BASH_REMATCH[3]}
  elif [[ $addr =~ ^([^:]*)(:([0-9]+))?$ ]]; then
    host=${BASH_REMATCH[1]}
    port=${BASH_REMATCH[3]}
  else
    echo "$0: cannot read the address in the data source name" >&2
    exit 2
  fi
  [[ -n $host || -n $socket ]] || host=127.0.0.1
else
  echo "$0: neither a socket path nor a data source name: expected user:password@tcp(host:port)/" >&2
  exit 2
fi

# Credentials go through a private option file, never the command line.
opts=$(mktemp)
trap 'rm -f "$opts"' EXIT
chmod 600 "$opts"
quote() { local v=${1//\\/\\\\}; printf '"%s"' "${v//\"/\\\"}"; }
{
  echo "[client]"
  echo "user=$(quote "$user")"
  [[ -n $password ]] && echo "password=$(quote "$password")"
  [[ -n $host ]] && echo "host=$(quote "$host")" && echo "protocol=tcp"
  [[ -n $port ]] && echo "port=$port"
  [[ -n $socket ]] && echo "socket=$(quote "$socket")"
  echo "default-character-set=utf8mb4"
} >"$opts"

# Rows name only the columns they set, as the shop's own sessions allow (sql_mode '').
client() {
  mariadb --defaults-extra-file="$opts" --batch --skip-column-names \
    --init-command="SET SESSION sql_mode=''" "$@"
}

tables=$(client -e "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '$db'")
if [[ $tables != 0 ]]; then
  if [[ $replace != 1 ]]; then
    echo "$0: database $db already holds $tables tables; pass --replace to drop and recreate it" >&2
    exit 1
  fi
  client -e "DROP DATABASE \`$db\`"
fi
client -e "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
client "$db" <"$schema"
client "$db" <"$demo"
# Further demo data by topic (prices, images, navigation ...), in name order.
for extra in "$here"/sql/demo.d/*.sql; do
  [[ -e $extra ]] && client "$db" <"$extra"
done
echo "loaded the demo shop into $db"
