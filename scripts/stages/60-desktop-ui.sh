# The user-interface suites (tray, settings dialogs, wizard, notifications)
# on a desktop of their own: Xvfb, a window manager and a panel (trayer)
# that hosts the tray's XEmbed icon. No session bus, so the notifications
# take their alert fallback and GTK starts no bus of its own. Everything is
# stopped at the end whatever happened.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/desktop.sh"
trap stop_desktop EXIT

configure_and_build "$BUILD_DIR" -DSAYVEL_WERROR=ON -DSAYVEL_TESTS=ON
start_desktop
trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true --transparent false --tint 0x333333 >/dev/null 2>&1 &
SERVICE_PIDS+=($!)
for i in $(seq 1 100); do
  xdotool search --name '^panel$' >/dev/null 2>&1 && break
  sleep 0.05
done
cd "$BUILD_DIR"
# One test at a time: they share the keyboard, the pointer and the screen.
ctest --output-on-failure -L ui --timeout 300
