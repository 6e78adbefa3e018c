# The Wayland route under headless sway, as an ordinary user (sway refuses
# root) with a private runtime folder and session bus: pastes into GTK 3,
# GTK 4 and foot, through the program too, the double-tap lock and its
# end, the hotkey through sway's bindings, the bindings' removal when the
# program is ended, and weston (which offers none of the protocols)
# ending the program with its ERROR. Skipped, saying so, when the route is
# not built (the protocol files could not be fetched) or sway is missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/unprivileged.sh"
source "$ROOT/scripts/lib/sway.sh"

configure_and_build "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
program="$BUILD_DIR/tests/wayland_test_wayland_route"
if [[ ! -x "$program" ]]; then
  echo "wayland stage: the Wayland route is not built (no protocol files); skipped"
  exit 0
fi
for tool in sway foot weston dbus-daemon; do
  if ! command -v "$tool" >/dev/null; then
    echo "wayland stage: $tool is not installed; skipped"
    exit 0
  fi
done

# The programs are copied where the user can run them: the checkout may
# sit in a home folder the user cannot enter.
scratch="$(mktemp -d /tmp/sayvel-wayland.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/scripts/lib"
cp "$program" "$BUILD_DIR/sayvel" "$BUILD_DIR/tests/helpers/sayvel_text_window" \
  "$ROOT/tests/desktop/helpers/loopback_groq.py" "$scratch/bin/"
# The GTK 4 window, built where GTK 4 is found (the tests say when not).
gtk4="$BUILD_DIR/tests/helpers/sayvel_text_window_gtk4"
if [[ -x "$gtk4" ]]; then cp "$gtk4" "$scratch/bin/"; fi
# The microphone: PulseAudio as the user too, inside the session (its own
# runtime folder; the session's is put back for the Wayland clients).
cp "$ROOT/scripts/lib/common.sh" "$ROOT/scripts/lib/pulse.sh" "$scratch/scripts/lib/"
# Timed for the stage's figure: the whole run must stay short on two cores.
start=$(date +%s)
status=0
sway_session "$scratch" bash -c '
  source "$SCRATCH/scripts/lib/common.sh"
  source "$SCRATCH/scripts/lib/pulse.sh"
  runtime="$XDG_RUNTIME_DIR"
  pulse_start || exit 1
  trap stop_services EXIT
  export XDG_RUNTIME_DIR="$runtime" SAYVEL_WAYLAND_BIN="$SCRATCH/bin"
  "$SCRATCH/bin/wayland_test_wayland_route" --gtest_brief=1
' || status=1
echo "wayland stage: $(($(date +%s) - start)) s under sway"
if ((status)); then
  echo "--- sway's log" >&2
  tail -n 40 "$scratch/sway.log" >&2 || true
fi
exit $status
