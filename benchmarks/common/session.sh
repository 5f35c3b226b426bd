# Shared pieces of the whole-program benchmarks, sourced by their scripts:
# a private desktop (Xvfb without a window manager), a private PulseAudio
# with a null sink whose monitor can be recorded, the demo catalog served by
# nginx, and per-process readings from /proc.
#
# Everything is private to the run: its own runtime folder, its own X display
# (picked by Xvfb), its own PulseAudio socket. Run the script inside its own
# network namespace (`unshare -n`, see session_isolate) when other catalog
# servers may hold the catalog port on this machine's loopback.

session_dir=""
session_pids=()

# Re-executes the calling script in a private network namespace with only the
# loopback up, so that its catalog server cannot meet anybody else's on the
# same port. Needs root (or user namespaces); without, runs as is.
session_isolate() {
  if [ -z "${MOSSGATE_BENCH_ISOLATED:-}" ] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
    export MOSSGATE_BENCH_ISOLATED=1
    exec unshare -n bash -c 'ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null; exec "$@"' bash "$0" "$@"
  fi
}

session_start() {
  session_dir=$(mktemp -d)
  chmod 755 "$session_dir"
  mkdir -m 700 "$session_dir/runtime"
  mkdir -p "$session_dir/home" "$session_dir/config" "$session_dir/data" "$session_dir/cache"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  export HOME="$session_dir/home" XDG_CONFIG_HOME="$session_dir/config" XDG_DATA_HOME="$session_dir/data"
  export XDG_CACHE_HOME="${MOSSGATE_BENCH_CACHE_HOME:-$session_dir/cache}"
  trap session_stop EXIT INT TERM
}

session_stop() {
  local pid
  for pid in "${session_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${session_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  session_pids=()
  [ -n "$session_dir" ] && rm -rf "$session_dir"
  session_dir=""
}

# Xvfb on a free display of WIDTHxHEIGHT; exports DISPLAY.
session_display() {
  local size=${1:-1400x900}
  Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp 9>"$session_dir/display" >/dev/null 2>&1 &
  session_pids+=($!)
  for _ in $(seq 1 100); do
    [ -s "$session_dir/display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n1 "$session_dir/display")"
  export QT_QPA_PLATFORM=xcb
}

# A PulseAudio of our own with one null sink; exports PULSE_SERVER.
session_pulseaudio() {
  local socket="$session_dir/pulse.sock"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=false \
    --load="module-null-sink sink_name=nullsink" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
    >"$session_dir/pulseaudio.log" 2>&1 &
  session_pids+=($!)
  export PULSE_SERVER="unix:$socket"
  # Without a short latency request playback stalls after each start.
  export PULSE_LATENCY_MSEC=30
  for _ in $(seq 1 100); do
    pactl info >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "session: PulseAudio did not start" >&2
  cat "$session_dir/pulseaudio.log" >&2
  return 1
}

# Serves FOLDER on 127.0.0.1:PORT with nginx until the session ends.
session_catalog() {
  local folder=$1 port=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  "$root/scripts/serve-catalog" "$folder" "$port" "$session_dir/nginx" >/dev/null 2>&1 &
  session_pids+=($!)
  for _ in $(seq 1 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$port/manifest.json" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "session: the catalog server did not answer on port $port" >&2
  return 1
}

# Peak of the recorded null-sink monitor over SECONDS (0 = silence, 32767 = full).
session_sound_level() {
  local seconds=${1:-1}
  { timeout "$seconds" parec -d nullsink.monitor --raw --format=s16le --rate=8000 --channels=1 2>/dev/null || true; } \
    | od -An -v -td2 -w2 | awk 'BEGIN { peak = 0 } { v = $1 < 0 ? -$1 : $1; if (v > peak) peak = v } END { print peak }'
}

# Resident memory of PID in KiB.
proc_rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# CPU time of PID so far, in clock ticks (user + system).
proc_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

clock_ticks=$(getconf CLK_TCK)

# Milliseconds on the monotonic clock.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
