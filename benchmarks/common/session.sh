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
session_xvfb_pid=""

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

# Xvfb on a free display of WIDTHxHEIGHT; exports DISPLAY once the server
# answers. Xvfb picks the display number itself (-displayfd), so runs never
# meet on one. -noreset: by default an X server resets itself whenever its
# last client leaves, and a client that connects during that reset (the next
# player a benchmark starts, a window search between two players) fails with
# "cannot open display".
session_display() {
  local size=${1:-1400x900} pid
  Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp -noreset 9>"$session_dir/display" \
    >"$session_dir/xvfb.log" 2>&1 &
  pid=$!
  session_pids+=("$pid")
  session_xvfb_pid=$pid
  for _ in $(seq 1 300); do
    [ -s "$session_dir/display" ] && break
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "session: Xvfb exited before it took a display:" >&2
      tail -n 5 "$session_dir/xvfb.log" >&2
      return 1
    fi
    sleep 0.1
  done
  if [ ! -s "$session_dir/display" ]; then
    echo "session: Xvfb took no display within 30 s" >&2
    return 1
  fi
  export DISPLAY=":$(head -n1 "$session_dir/display")"
  export QT_QPA_PLATFORM=xcb
  session_display_check
}

# Succeeds when the session's X server answers; otherwise says why.
session_display_check() {
  if [ -n "${session_xvfb_pid:-}" ] && ! kill -0 "$session_xvfb_pid" 2>/dev/null; then
    echo "session: the X server ($DISPLAY) has exited:" >&2
    tail -n 5 "$session_dir/xvfb.log" >&2
    return 1
  fi
  for _ in $(seq 1 50); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "session: the X server ($DISPLAY) does not answer" >&2
  tail -n 5 "$session_dir/xvfb.log" >&2
  return 1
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

# Peak of SECONDS of the null-sink monitor's sound (0 = silence, 32767 =
# full). It reads that much sound, however long the recorder takes to connect
# on a loaded machine; a recorder that delivers less within 10 s more prints
# "none" (no measurement, not silence).
session_sound_level() {
  local seconds=${1:-1} bytes
  bytes=$((seconds * 8000 * 2))
  { timeout $((seconds + 10)) parec -d nullsink.monitor --raw --format=s16le --rate=8000 --channels=1 2>/dev/null || true; } \
    | head -c "$bytes" | od -An -v -td2 -w2 \
    | awk -v want=$((bytes / 2)) 'BEGIN { peak = 0 } { n++; v = $1 < 0 ? -$1 : $1; if (v > peak) peak = v }
        END { if (n < want) print "none"; else print peak }'
}

# Resident memory of PID in KiB.
proc_rss_kib() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }

# CPU time of PID so far, in clock ticks (user + system).
proc_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

clock_ticks=$(getconf CLK_TCK)

# Milliseconds on the monotonic clock.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
