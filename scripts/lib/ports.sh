# Loopback ports for the private servers of the tests and demos; sourced by the scripts.
# Ports are picked below the kernel's ephemeral range: a port some outgoing connection
# holds refuses connections (so it looks free) but cannot be bound by a listener.
ephemeral_low=$(cut -f1 /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
[[ $ephemeral_low =~ ^[0-9]+$ ]] && ((ephemeral_low > 21000)) || ephemeral_low=32768

# Whether port $1 lies in that range and nobody listens there.
port_free() {
  [[ $1 =~ ^[0-9]+$ ]] && (($1 >= 20000 && $1 < ephemeral_low)) &&
    ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The port recorded in file $1 (if given) while it is free, else a free one; the caller
# records it. Fails when 50 tries find none.
free_port() {
  local p
  if [[ -n ${1:-} && -f $1 ]]; then
    p=$(<"$1")
    if port_free "$p"; then
      echo "$p"
      return 0
    fi
  fi
  for _ in $(seq 1 50); do
    p=$((20000 + RANDOM % (ephemeral_low - 20000)))
    if port_free "$p"; then
      echo "$p"
      return 0
    fi
  done
  return 1
}
