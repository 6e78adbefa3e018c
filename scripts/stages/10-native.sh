# The native build (warnings are errors) and every suite that needs no
# desktop or microphone; then the test programs labelled "unprivileged"
# once more as an ordinary user (scripts/lib/unprivileged.sh), since root
# passes every permission check.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/unprivileged.sh"
configure_and_build "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" -LE 'desktop|audio|wayland' --timeout 300
run_unprivileged_tests "$BUILD_DIR"
