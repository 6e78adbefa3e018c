# The native build (warnings are errors) and every suite that needs no
# desktop or microphone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
configure_and_build "$BUILD_DIR" -DSAYVEL_WERROR=ON -DSAYVEL_TESTS=ON
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS" -LE 'desktop|audio' --timeout 300
