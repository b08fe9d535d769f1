#!/usr/bin/env bash
# Runs the mariadb client against a DSN of the form user:pass@tcp(host:port)/db or
# user:pass@unix(/path/sock)/db; further arguments go to the client. The password
# travels in the environment, never on the command line.
set -euo pipefail
dsn=${1:?usage: mysql.sh DSN [mariadb args...]}
shift
re='^([^:@]*)(:([^@]*))?@(tcp|unix)\(([^)]*)\)/([^?]*)'
[[ $dsn =~ $re ]] || { echo "mysql.sh: malformed DSN" >&2; exit 2; }
user=${BASH_REMATCH[1]} pass=${BASH_REMATCH[3]} net=${BASH_REMATCH[4]} addr=${BASH_REMATCH[5]} db=${BASH_REMATCH[6]}
args=(--no-defaults --user="$user" --default-character-set=utf8mb4)
if [[ $net == unix ]]; then
  args+=(--socket="$addr")
else
  args+=(--host="${addr%:*}" --port="${addr##*:}" --protocol=TCP)
fi
[[ -n $db ]] && args+=(--database="$db")
MYSQL_PWD="$pass" exec mariadb "${args[@]}" "$@"
