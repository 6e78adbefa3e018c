# The program's memory, start-up time and idle CPU, and its memory over
# 110 dictations (bench_footprint.py), on a desktop of the benchmark's own:
# Xvfb, a window manager, a tray panel and the PulseAudio microphone.
# Run by scripts/bench (BENCH_BIN: the benchmark programs, whose build
# tree also holds the program); SAYVEL_BENCH_PROGRAM picks another build.
set -euo pipefail
source "$ROOT/scripts/lib/common.sh"
source "$ROOT/scripts/lib/desktop.sh"
trap stop_desktop EXIT
start_desktop --pulse
trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true --transparent false --tint 0x333333 >/dev/null 2>&1 &
SERVICE_PIDS+=($!)
for i in $(seq 1 100); do
  xdotool search --name '^panel$' >/dev/null 2>&1 && break
  sleep 0.05
done
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
"$python" "$ROOT/bench/bench_footprint.py" "${SAYVEL_BENCH_PROGRAM:-$BENCH_BIN/../sayvel}"
