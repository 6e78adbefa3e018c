# The recorder's stop work against scipy.signal.resample_poly on the same
# samples, side by side in one run, with the speed ratio and the quality
# figures of both. Run by scripts/bench (BENCH_BIN: the benchmark programs).
set -euo pipefail
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$BENCH_BIN/bench_recorder" --dump "$dir" >"$dir/mine.txt"
# Debian's interpreter, which has python3-scipy (not a PATH shim's).
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
"$python" "$ROOT/bench/recorder_reference.py" "$dir"
