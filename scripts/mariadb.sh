#!/usr/bin/env bash
# A private MariaDB server for tests, the demo and the benchmarks.
#
#   scripts/mariadb.sh start    install (first time) and start; nothing when already running
#   scripts/mariadb.sh stop     shut down and wait for the server to exit
#   scripts/mariadb.sh dsn      print the root DSN: root:PASSWORD@tcp(127.0.0.1:PORT)/
#   scripts/mariadb.sh status   "running on 127.0.0.1:PORT" or "stopped" (exit 1)
#
# Everything lives in $SF_MARIADB_DIR (default <repo>/.tmp/mariadb): data, socket,
# port, log and root's random password (mode 0600). Nothing system-wide is touched.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=lib/ports.sh
source "$root/scripts/lib/ports.sh"
dir=${SF_MARIADB_DIR:-$root/.tmp/mariadb}
mkdir -p "$dir"
chmod 700 "$dir"
dir=$(cd "$dir" && pwd)

datadir=$dir/data
# Temporary tables of this server only: the system's /tmp is shared by every process on
# the machine, other servers' temporary files among them.
tmpdir=$dir/tmp
sock=$dir/mariadb.sock
pidfile=$dir/mariadbd.pid
portfile=$dir/port
pwfile=$dir/root-password
clientcnf=$dir/client.cnf
logfile=$dir/server.log
installed=$dir/installed

die() {
  echo "mariadb.sh: $*" >&2
  exit 1
}

if [[ ${#sock} -ge 100 ]]; then
  die "socket path too long for a unix socket ($sock); set SF_MARIADB_DIR to a shorter directory"
fi

if [[ $(id -u) -eq 0 ]]; then
  runuser=root
else
  runuser=$(id -un)
fi

for tool in mariadbd mariadb-install-db mariadb-admin mariadb; do
  if ! command -v "$tool" >/dev/null 2>&1 && [[ ! -x /usr/sbin/$tool ]]; then
    die "$tool not found; install mariadb-server and mariadb-client (scripts/install-deps.sh)"
  fi
done
mariadbd_bin=$(command -v mariadbd 2>/dev/null || echo /usr/sbin/mariadbd)

# Small redo log and synchronous file I/O: these servers hold little data, and the
# kernel's shared io_uring/AIO limits may already be spent by other processes on a
# shared machine, which makes a server fail to start.
innodb_opts=(--innodb-use-native-aio=0 --innodb-log-file-size=32M)

server_pid() {
  [[ -f $pidfile ]] || return 1
  local pid
  pid=$(<"$pidfile")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

# Client calls read the password from a 0600 defaults file, never from argv.
admin() { mariadb-admin --defaults-file="$clientcnf" --connect-timeout=2 "$@"; }

ping_ok() { admin ping >/dev/null 2>&1; }

write_client_cnf() {
  local pw=$1
  (
    umask 077
    printf '[client]\nuser=root\npassword=%s\nsocket=%s\nprotocol=socket\n' "$pw" "$sock" >"$clientcnf"
  )
}

pick_port() {
  free_port "$portfile" || die "no free loopback port found"
}

log_tail() {
  if [[ -f $logfile ]]; then
    echo "--- last lines of $logfile ---" >&2
    tail -n 25 "$logfile" >&2
  fi
}

# Starts mariadbd on $1 and waits until it answers; returns 2 when the port was taken.
launch() {
  local port=$1
  local mark
  mark=0
  [[ -f $logfile ]] && mark=$(wc -l <"$logfile")
  # The binary log in row format, as a replica reads it: the service's change feed
  # follows it to drop exactly the cached rows a change touches. Kept a minute only: a
  # benchmark's new visitors write their guest and connection rows at thousands a second.
  setsid "$mariadbd_bin" --no-defaults --user="$runuser" --datadir="$datadir" \
    --port="$port" --socket="$sock" --bind-address=127.0.0.1 --skip-name-resolve \
    --pid-file="$pidfile" --log-error="$logfile" --tmpdir="$tmpdir" \
    --log-bin="$dir/binlog" --binlog-format=ROW --server-id=1 --max-binlog-size=32M \
    --binlog-expire-logs-seconds=60 \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --max-connections=1000 --innodb-buffer-pool-size=64M \
    --innodb-flush-log-at-trx-commit=2 "${innodb_opts[@]}" </dev/null >>"$logfile" 2>&1 9>&- &
  local pid=$!
  for _ in $(seq 1 150); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid" 2>/dev/null || true
      if tail -n "+$((mark + 1))" "$logfile" 2>/dev/null | grep -q 'Address already in use'; then
        return 2
      fi
      log_tail
      die "mariadbd exited during start-up"
    fi
    if [[ -S $sock ]] && ping_ok; then
      echo "$port" >"$portfile"
      return 0
    fi
    sleep 0.1
  done
  log_tail
  kill "$pid" 2>/dev/null || true
  die "mariadbd did not answer a ping within 15 s"
}

install_db() {
  local attempt
  for attempt in 1 2; do
    rm -rf "$datadir" "$installed"
    mkdir -p "$datadir"
    if mariadb-install-db --no-defaults --user="$runuser" --datadir="$datadir" \
      --auth-root-authentication-method=normal --skip-test-db "${innodb_opts[@]}" \
      >"$dir/install.log" 2>&1; then
      break
    fi
    # The server's own reason comes before the installer's long footer: show it all.
    echo "--- $dir/install.log (attempt $attempt) ---" >&2
    grep -v -E '^\s*$' "$dir/install.log" | head -n 60 >&2
    df -h "$dir" >&2 || true
    [[ $attempt -eq 2 ]] && die "mariadb-install-db failed (log: $dir/install.log)"
    sleep 1
  done
  local pw
  pw=$(openssl rand -hex 24 2>/dev/null || head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  (
    umask 077
    printf '%s\n' "$pw" >"$pwfile"
  )
  chmod 600 "$pwfile"
  # The fresh root has no password: connect once over the socket and set it.
  write_client_cnf ""
}

# Sets root's password for every host it may connect from (socket and loopback TCP).
set_root_password() {
  local pw
  pw=$(<"$pwfile")
  mariadb --defaults-file="$clientcnf" --connect-timeout=5 <<SQL
ALTER USER 'root'@'localhost' IDENTIFIED BY '$pw';
CREATE USER IF NOT EXISTS 'root'@'127.0.0.1' IDENTIFIED BY '$pw';
ALTER USER 'root'@'127.0.0.1' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'127.0.0.1' WITH GRANT OPTION;
CREATE USER IF NOT EXISTS 'root'@'::1' IDENTIFIED BY '$pw';
ALTER USER 'root'@'::1' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON *.* TO 'root'@'::1' WITH GRANT OPTION;
FLUSH PRIVILEGES;
SQL
  write_client_cnf "$pw"
}

start() {
  if server_pid >/dev/null && [[ ! -f $installed ]]; then
    # Left over from a start that failed before root's password was set.
    stop
  fi
  if server_pid >/dev/null && ping_ok; then
    return 0
  fi
  if server_pid >/dev/null; then
    # A server that runs but does not answer yet (another start in progress): wait for it.
    for _ in $(seq 1 100); do
      ping_ok && return 0
      sleep 0.1
    done
    die "a mariadbd (pid $(server_pid)) runs in $dir but does not answer; run '$0 stop'"
  fi
  rm -f "$pidfile" "$sock"
  mkdir -p "$tmpdir"
  local fresh=0
  if [[ ! -f $installed || ! -f $pwfile ]]; then
    install_db
    fresh=1
  else
    write_client_cnf "$(<"$pwfile")"
  fi
  local port rc
  for _ in 1 2 3; do
    port=$(pick_port) || exit 1
    rc=0
    launch "$port" || rc=$?
    [[ $rc -eq 0 ]] && break
    rm -f "$portfile"
  done
  [[ $rc -eq 0 ]] || die "could not bind a loopback port"
  if [[ $fresh -eq 1 ]]; then
    set_root_password
    touch "$installed"
  fi
}

stop() {
  local pid
  if ! pid=$(server_pid); then
    rm -f "$pidfile"
    return 0
  fi
  admin shutdown >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || {
      rm -f "$pidfile"
      return 0
    }
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  rm -f "$pidfile"
  echo "mariadb.sh: mariadbd did not stop within 30 s; killed" >&2
}

dsn() {
  server_pid >/dev/null || die "not running (run '$0 start')"
  [[ -f $portfile && -f $pwfile ]] || die "no port or password recorded in $dir"
  printf 'root:%s@tcp(127.0.0.1:%s)/\n' "$(<"$pwfile")" "$(<"$portfile")"
}

status() {
  if server_pid >/dev/null && ping_ok; then
    echo "running on 127.0.0.1:$(<"$portfile") (data in $datadir)"
  else
    echo "stopped"
    return 1
  fi
}

# One command at a time per directory (parallel test runs share it).
exec 9>"$dir/lock"
flock 9

case ${1:-} in
  start) start ;;
  stop) stop ;;
  dsn) dsn ;;
  status) status ;;
  *)
    echo "usage: $0 start|stop|dsn|status" >&2
    exit 2
    ;;
esac
