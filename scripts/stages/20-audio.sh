# The audio suite: records through the real PortAudio from a virtual
# microphone (a PulseAudio pipe source fed by the tests themselves) and
# plays cues into a null sink. Each test is its own process, so the
# tests that need no sound server at all run in the same stage.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/pulse.sh"
trap 'stop_services; pulse_stop' EXIT

configure_and_build "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
pulse_start
cd "$BUILD_DIR"
# One at a time: they share the one microphone.
ctest --output-on-failure -L audio --timeout 300
