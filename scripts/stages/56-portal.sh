# The hotkey through the desktop portal's global shortcuts, and typing
# and the clipboard through its RemoteDesktop and Clipboard interfaces,
# against a stand-in portal (python3-dbusmock) on a private session bus
# that each test makes itself, and the whole program beside an X server of
# the test's own. As an ordinary user when the stage runs as root, with a
# private runtime folder. Skipped, saying so, when the test is not built
# (it sits with the Wayland route's) or its tools are missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/unprivileged.sh"

configure_and_build "$BUILD_DIR" "${NATIVE_OPTIONS[@]}" -DSAYVEL_TESTS=ON
program="$BUILD_DIR/tests/wayland_test_portal"
remote="$BUILD_DIR/tests/wayland_test_portal_remote"
if [[ ! -x "$program" ]]; then
  echo "portal stage: the Wayland route is not built (no protocol files); skipped"
  exit 0
fi
for tool in /usr/bin/dbus-daemon /usr/bin/Xvfb; do
  if [[ ! -x "$tool" ]]; then
    echo "portal stage: $tool is not installed; skipped"
    exit 0
  fi
done
if ! /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
  echo "portal stage: python3-dbusmock is not installed; skipped"
  exit 0
fi

# The programs are copied where the user can run them: the checkout may
# sit in a home folder the user cannot enter.
scratch="$(mktemp -d /tmp/sayvel-portal.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/home" "$scratch/tmp"
mkdir -m 0700 "$scratch/run"
cp "$program" "$remote" "$BUILD_DIR/sayvel" "$scratch/bin/"
as=()
if [[ $(id -u) -eq 0 ]]; then
  ensure_unprivileged_user
  chown -R "$UNPRIVILEGED_USER:" "$scratch"
  as=(setpriv --reuid="$UNPRIVILEGED_USER" --regid="$UNPRIVILEGED_USER" --clear-groups --)
fi
start=$(date +%s)
"${as[@]}" env -i PATH=/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" \
  XDG_RUNTIME_DIR="$scratch/run" SAYVEL_WAYLAND_BIN="$scratch/bin" \
  "$scratch/bin/wayland_test_portal" --gtest_brief=1
"${as[@]}" env -i PATH=/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" \
  XDG_RUNTIME_DIR="$scratch/run" "$scratch/bin/wayland_test_portal_remote" --gtest_brief=1
echo "portal stage: $(($(date +%s) - start)) s"
