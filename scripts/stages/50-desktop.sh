# The suites that need an X desktop (keys, clipboard and paste, focus
# detection, the session start), run under Xvfb with a window manager; the
# desktop is stopped at the end whatever happened.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/desktop.sh"
trap stop_desktop EXIT

configure_and_build "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
want=()
[[ -f "$ROOT/scripts/lib/pulse.sh" ]] && want=(--pulse)
start_desktop "${want[@]}"
cd "$BUILD_DIR"
# One test at a time: the tests share the keyboard, the focus and the
# clipboard of one X server.
ctest --output-on-failure -L desktop -LE ui --timeout 300
