# The user-interface suites (tray, settings dialogs, wizard, notifications)
# on a desktop of their own: Xvfb, a window manager and a panel (trayer)
# that hosts the tray's XEmbed icon. No session bus, so the notifications
# take their alert fallback and GTK starts no bus of its own. Everything is
# stopped at the end whatever happened.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/desktop.sh"
trap stop_desktop EXIT

configure_and_build "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
start_desktop
start_panel
cd "$BUILD_DIR"
# One test at a time: they share the keyboard, the pointer and the screen.
ctest --output-on-failure -L ui --timeout 300
