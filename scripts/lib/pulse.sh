# A PulseAudio daemon of the scripts' own, for the suites that need a
# microphone: no system session, a private XDG_RUNTIME_DIR, a
# module-pipe-source as the default source (the virtual microphone, fed
# through a FIFO) and a null sink as the default sink. Source it after
# common.sh and stop it with stop_services (or pulse_stop).
#
# After pulse_start:
#   SAYVEL_MIC_FIFO  the FIFO behind the microphone: signed 16-bit
#                    little-endian mono at SAYVEL_MIC_RATE Hz; the source
#                    delivers only what is written, as it is written
#   SAYVEL_MIC_RATE  48000
#   SAYVEL_PULSE_PID_FILE  holds the daemon's PID (see pulse_daemon)
#   PULSE_SERVER, PULSE_CLIENTCONFIG, XDG_RUNTIME_DIR  for the clients

PULSE_DIR=""
PULSE_PID=""

pulse_start() {
  PULSE_DIR="$(mktemp -d /tmp/sayvel-pulse.XXXXXX)"
  chmod 700 "$PULSE_DIR"
  mkdir -m 700 "$PULSE_DIR/runtime" "$PULSE_DIR/state"
  export XDG_RUNTIME_DIR="$PULSE_DIR/runtime"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  export PULSE_STATE_PATH="$PULSE_DIR/state"
  export PULSE_SERVER="unix:$PULSE_DIR/native"
  # Clients must never start a daemon of their own (as root with no
  # session that would be a second, unmanaged one).
  printf 'autospawn = no\n' >"$PULSE_DIR/client.conf"
  export PULSE_CLIENTCONFIG="$PULSE_DIR/client.conf"
  # PortAudio's JACK host API must not try to launch a JACK server.
  export JACK_NO_START_SERVER=1
  export SAYVEL_MIC_FIFO="$PULSE_DIR/mic.fifo"
  export SAYVEL_MIC_RATE=48000
  export SAYVEL_PULSE_PID_FILE="$PULSE_DIR/pulse.pid"
  pulse_daemon || return 1
  PULSE_PID="$(cat "$SAYVEL_PULSE_PID_FILE")"
  SERVICE_PIDS+=("$PULSE_PID")
}

# Starts the daemon in the folder of pulse_start (the variables it exports)
# and waits until it serves, with the microphone as the default source. Its
# PID goes to SAYVEL_PULSE_PID_FILE. The audio tests that kill the daemon in
# the middle of a recording start it again with `bash pulse.sh restart`.
pulse_daemon() {
  local dir
  dir="$(dirname "$SAYVEL_MIC_FIFO")"
  # The module creates the FIFO itself (it fails when the file exists, as
  # it still does after a daemon was killed).
  rm -f "$SAYVEL_MIC_FIFO"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    --log-target="file:$dir/pulse.log" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    -L "module-pipe-source source_name=fakemic file=$SAYVEL_MIC_FIFO format=s16le rate=$SAYVEL_MIC_RATE channels=1" \
    -L "module-null-sink sink_name=nullsink" \
    -L module-always-sink >/dev/null 2>&1 </dev/null &
  local pid=$!
  echo "$pid" >"$SAYVEL_PULSE_PID_FILE"
  # No job report when a test kills it; pulse_stop waits for it by its PID.
  disown "$pid"

  local i
  for i in $(seq 1 100); do
    if pactl info >/dev/null 2>&1; then
      pactl set-default-source fakemic && pactl set-default-sink nullsink && return 0
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "could not start PulseAudio (log: $dir/pulse.log)" >&2
  return 1
}

# Writes a raw file (the FIFO's format) to the microphone in real time,
# 100 ms at a time against an absolute schedule, so that the source sees
# it as a microphone would deliver it.
pulse_feed() {
  local file="$1" rate="${SAYVEL_MIC_RATE:-48000}"
  local chunk=$((rate * 2 / 10)) size i=0 start due now fd
  size=$(stat -c %s "$file")
  exec {fd}>"$SAYVEL_MIC_FIFO"
  start=$(date +%s%N)
  while ((i * chunk < size)); do
    dd if="$file" bs="$chunk" skip="$i" count=1 status=none >&"$fd"
    i=$((i + 1))
    due=$((start + i * 100000000))
    now=$(date +%s%N)
    if ((due > now)); then sleep "$(printf '%d.%09d' $(((due - now) / 1000000000)) $(((due - now) % 1000000000)))"; fi
  done
  exec {fd}>&-
}

pulse_stop() {
  if [[ -n "$PULSE_PID" ]]; then
    kill "$PULSE_PID" 2>/dev/null || true
    wait "$PULSE_PID" 2>/dev/null || true
    PULSE_PID=""
  fi
  # The daemon is no job of this shell (and after a restart no child).
  local pid i
  if [[ -n "$PULSE_DIR" && -f "$PULSE_DIR/pulse.pid" ]]; then
    pid="$(cat "$PULSE_DIR/pulse.pid")"
    kill "$pid" 2>/dev/null || true
    for i in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  if [[ -n "$PULSE_DIR" ]]; then
    rm -rf "$PULSE_DIR"
    PULSE_DIR=""
  fi
}

if [[ "${BASH_SOURCE[0]}" == "$0" && "${1:-}" == restart ]]; then
  pulse_daemon
fi
