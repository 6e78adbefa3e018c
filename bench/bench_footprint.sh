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
start_panel
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
"$python" "$ROOT/bench/bench_footprint.py" "${SAYVEL_BENCH_PROGRAM:-$BENCH_BIN/../sayvel}"
