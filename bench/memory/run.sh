#!/usr/bin/env bash
# The service's memory:
#  - peak RSS with 10,000 idle keep-alive connections (each has had one answer and
#    stays open), target under 64 MiB;
#  - RSS growth while 1 GiB is uploaded and 1 GiB downloaded through the reverse
#    proxy (the peak is reset before each transfer), target under 8 MiB.
#
# Settings: IDLE_CONNS (10000), STREAM_BYTES (1073741824), plus those of bench/lib.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"

IDLE_CONNS=${IDLE_CONNS:-10000}
STREAM_BYTES=${STREAM_BYTES:-1073741824}

bench_need wrk curl taskset python3
bench_init memory
[[ -x $SF_BIN && -x $SF_STUB ]] || bench_die "build first (make build)"
((IDLE_CONNS + 1000 < $(ulimit -n))) || bench_die "open-file limit $(ulimit -n) is too low for $IDLE_CONNS connections"

bench_start_db
bench_start_stub
bench_start_service
base="http://127.0.0.1:$SF_PORT"

# Warm every kind of request once so the baseline holds what serving needs.
bench_wrk 8 1s "$base/en/3-coffee" >/dev/null
bench_wrk 8 1s "$base/static/1k" >/dev/null
rss0=$(bench_rss_mib "$SF_PID")

# Idle connections.
out=$BENCH_DIR/idle.out
taskset -c "$load_set" python3 "$bench_root/bench/clients.py" idle --port "$SF_PORT" \
  --count "$IDLE_CONNS" --hold 120 >"$out" 2>&1 &
idle_pid=$!
bench_pids+=("$idle_pid")
for _ in $(seq 1 1200); do
  grep -q '^idle ' "$out" && break
  kill -0 "$idle_pid" 2>/dev/null || bench_die "idle clients failed: $(cat "$out")"
  sleep 0.1
done
grep -q '^idle ' "$out" || bench_die "idle clients did not get their answers"
sleep 2
rss_idle=$(bench_rss_mib "$SF_PID")
hwm_idle=$(bench_hwm_mib "$SF_PID")
fds_idle=$(bench_fds "$SF_PID")
# Other requests still pass while they are held.
healthz=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 5 "$base/healthz")
bench_stop "$idle_pid"
per_conn=$(awk -v a="$rss_idle" -v b="$rss0" -v n="$IDLE_CONNS" 'BEGIN { printf "%.1f", (a - b) * 1048576 / n / 1024 }')
bench_row "memory" "peak RSS with $IDLE_CONNS idle keep-alive connections" \
  "$(printf '%.1f MiB (baseline %.1f, %s KiB per connection, %d fds; /healthz meanwhile: %s)' \
    "$hwm_idle" "$rss0" "$per_conn" "$fds_idle" "$healthz")" \
  "< 64 MiB" "$(bench_verdict "$hwm_idle" 64 le)"

# Streaming through the proxy. A sparse file reads as zeros without touching the disk.
truncate -s "$STREAM_BYTES" "$BENCH_DIR/upload"
sleep 1
stream() {
  local what=$1 before peak
  before=$(bench_rss_mib "$SF_PID")
  echo 5 >"/proc/$SF_PID/clear_refs"  # resets the peak to the current RSS
  if [[ $what == upload ]]; then
    result=$(curl -sS --max-time 300 -X POST -T "$BENCH_DIR/upload" -H 'Expect:' \
      -w ' %{http_code} %{speed_upload}' "$base/echo" | tr -d '\n' |
      sed -n 's/.*"body_length":\([0-9]*\).* \([0-9]*\) \([0-9.]*\)$/\1 \2 \3/p')
  else
    result=$(curl -sS --max-time 300 -o /dev/null -w '%{size_download} %{http_code} %{speed_download}' \
      "$base/bytes/$STREAM_BYTES")
  fi
  peak=$(bench_hwm_mib "$SF_PID")
  read -r bytes code speed <<<"$result"
  [[ $bytes == "$STREAM_BYTES" && $code == 200 ]] || echo "bench: $what passed ${bytes:-?} bytes, status ${code:-?}" >&2
  awk -v p="$peak" -v b="$before" -v s="$speed" -v w="$what" \
    'BEGIN { printf "%s %.1f %.0f\n", w, p - b, s / 1048576 }'
}
read -r _ up_growth up_speed < <(stream upload)
read -r _ down_growth down_speed < <(stream download)
gib=$(awk -v b="$STREAM_BYTES" 'BEGIN { printf "%g", b / 1073741824 }')
worst=$(awk -v a="$up_growth" -v b="$down_growth" 'BEGIN { print (a > b) ? a : b }')
bench_row "memory" "RSS growth, $gib GiB upload / download through the proxy" \
  "$(printf '%.1f / %.1f MiB (%s / %s MiB/s)' "$up_growth" "$down_growth" "$up_speed" "$down_speed")" \
  "< 8 MiB" "$(bench_verdict "$worst" 8 le)"
