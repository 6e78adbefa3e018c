# Release to text through the whole program (bench_program.py), on a
# desktop of the benchmark's own: Xvfb, a window manager and the PulseAudio
# microphone, with the HTTPS service and its link proxy of bench_network.
# Run by scripts/bench (BENCH_BIN: the benchmark programs, whose build tree
# also holds the program and the text window); SAYVEL_BENCH_PROGRAM picks
# another build, BENCH_PROGRAM_BEFORE adds one measured as "before".
set -euo pipefail
source "$ROOT/scripts/lib/common.sh"
source "$ROOT/scripts/lib/desktop.sh"
trap stop_desktop EXIT
start_desktop --pulse
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
"$python" "$ROOT/bench/bench_program.py" "${SAYVEL_BENCH_PROGRAM:-$BENCH_BIN/../sayvel}" \
  "$BENCH_BIN/bench_network" "$BENCH_BIN/../tests/helpers/sayvel_text_window"
