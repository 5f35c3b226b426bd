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
session_groups=()
session_group_pid=""
session_xvfb_pid=""
session_pulse_pid=""
session_bus_address=""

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
  # Whole process groups first (a build and its compilers), then the rest.
  for pid in "${session_groups[@]}"; do
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${session_groups[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  session_groups=()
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
  session_pulse_pid=$!
  session_pids+=("$session_pulse_pid")
  export PULSE_SERVER="unix:$socket"
  # No PULSE_LATENCY_MSEC: it would override every client's own buffer
  # (the players are measured with the queues they choose); the recorders
  # ask for their latency themselves.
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

# A private D-Bus session bus until the session ends; its address in
# session_bus_address, not exported: a benchmark hands it to the one program
# that should be on a bus (the media controls, MPRIS, are only published
# there), so that the other figures stay without one.
session_dbus() {
  local socket="$session_dir/dbus.sock"
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$socket" \
    >"$session_dir/dbus.log" 2>&1 &
  session_pids+=($!)
  session_bus_address="unix:path=$socket"
  for _ in $(seq 1 100); do
    DBUS_SESSION_BUS_ADDRESS=$session_bus_address dbus-send --session --print-reply \
      --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "session: the D-Bus session bus did not start" >&2
  cat "$session_dir/dbus.log" >&2
  return 1
}

# Runs COMMAND... in the background in a process group of its own, ended
# with every process in it (a build's compilers, say) when the session ends
# or by session_stop_group. Its id in session_group_pid. The calling script
# must not use job control (set -m), under which setsid would fork.
session_group() {
  setsid "$@" &
  session_group_pid=$!
  session_groups+=("$session_group_pid")
}

session_stop_group() {
  local pid kept=()
  kill -TERM -- "-$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for pid in "${session_groups[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  session_groups=("${kept[@]}")
}

# Ends PID: TERM, and KILL when it is still there 5 s later.
session_stop_process() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -9 "$1" 2>/dev/null || true
}

# Waits up to SECONDS (30) for a stream to play into the sound server.
session_wait_for_stream() {
  local tenths=$((${1:-30} * 10))
  for _ in $(seq 1 "$tenths"); do
    [ -n "$(pactl list short sink-inputs 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  return 1
}

# Prints the id of the first visible window whose name matches PATTERN once
# it shows; fails, printing nothing, when PID exits first or nothing shows
# within SECONDS (60). Polled rather than `xdotool search --sync`: a window
# that vanishes during the search (a short-lived helper window) makes xdotool
# fail with BadWindow.
session_wait_for_window() {
  local pid=$1 pattern=$2 deadline window
  deadline=$(( $(now_ms) + ${3:-60} * 1000 ))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    window=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n1 || true)
    [ -n "$window" ] && { echo "$window"; return 0; }
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# The latencies of the one stream playing into the sound server as PulseAudio
# reports them, in ms: "BUFFER SINK" (`pactl list sink-inputs`: Buffer
# Latency, the sound queued in the stream's own buffer at the server, and Sink
# Latency, what the sink holds after it). Prints nothing without a stream.
session_stream_latency() {
  LC_ALL=C pactl list sink-inputs 2>/dev/null | awk '
    /Buffer Latency:/ { b = $3 } /Sink Latency:/ { s = $3 }
    END { if (b != "" && s != "") printf "%.1f %.1f\n", b / 1000, s / 1000 }'
}

# Writes into DIR a catalog of TRACKS steady tones of SECONDS each, joining
# without a gap and with no silence in the files themselves, so that any
# silence at the sink while one plays is a fault of the player: FLAC, MP3 and
# Ogg Vorbis in turn (the MP3s with lame's LAME tag giving their encoder delay
# and padding, the Ogg files their exact length in granule positions), at
# 440, 554 and 659 Hz in turn, -12 dBFS, 44.1 kHz stereo; and its manifest,
# made by the catalog tool TOOL (mossgate-catalog), in file name order.
session_tone_catalog() {
  local dir=$1 tracks=$2 seconds=$3 tool=$4 formats=(flac mp3 ogg) pitches=(440 554 659) i name wav
  mkdir -p "$dir"
  wav="$dir/tone.wav"
  for i in $(seq 0 $((tracks - 1))); do
    name=$(printf '%02d Tone %s Hz.%s' $((i + 1)) "${pitches[i % 3]}" "${formats[i % 3]}")
    sox -R -n -r 44100 -c 2 -b 16 "$wav" synth "$seconds" sine "${pitches[i % 3]}" gain -12
    case $name in
      *.mp3) lame --quiet --noreplaygain -b 192 --tt "Tone ${pitches[i % 3]} Hz" --ta "Test tones" "$wav" "$dir/$name" ;;
      *) sox -R "$wav" --comment "Title=Tone ${pitches[i % 3]} Hz" --comment "Artist=Test tones" "$dir/$name" ;;
    esac
  done
  rm -f "$wav"
  "$tool" scan "$dir" --output "$dir/manifest.json" >/dev/null
}

# The files of the catalog in DIR in its manifest's order, one a line.
session_catalog_files() {
  python3 -c '
import json, sys
for t in json.load(open(sys.argv[1] + "/manifest.json"))["tracks"]:
    print(sys.argv[1] + "/" + t["objectKey"])' "$1"
}

# Peak of SECONDS of the null-sink monitor's sound (0 = silence, 32767 =
# full). It reads that much sound, however long the recorder takes to connect
# on a loaded machine; a recorder that delivers less within 10 s more prints
# "none" (no measurement, not silence).
session_sound_level() {
  local seconds=${1:-1} bytes
  bytes=$((seconds * 8000 * 2))
  { timeout $((seconds + 10)) parec -d nullsink.monitor --raw --format=s16le --rate=8000 --channels=1 --latency-msec=20 2>/dev/null || true; } \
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
