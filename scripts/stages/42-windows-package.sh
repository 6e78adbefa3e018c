# The Windows installer: built as scripts/package-windows builds it (the
# installed-mode tree shares the compiler cache with the Windows test
# tree), plus the same program packed as an older version, then installed,
# used, upgraded and uninstalled under wine by tests/installer in a wine
# prefix of this stage's own (an install changes the prefix's user
# registry and folders). Prints the installer's and the installed
# program's sizes. Then the program without a display, whose tray window
# cannot be made, must fail with status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
without_aslr "${BASH_SOURCE[0]}" "$@"
trap 'stop_services' EXIT

dir="$BUILD_DIR/mingw"
"$ROOT/scripts/lib/portaudio-mingw.sh" "$dir/mingw-deps"
"$ROOT/scripts/lib/codecs-mingw.sh" "$dir/mingw-codecs"
configure_and_build "$dir" "${MINGW_OPTIONS[@]}" -DSAYVEL_TESTS=ON >/dev/null

# The older one first: both are packed from the one staged program.
version="$(project_version)"
old="$dir/package/older"
mkdir -p "$old"
older="$(PACKAGE_VERSION=0.9.0 "$ROOT/scripts/package-windows" | tail -n 1)"
mv "$older" "$old/"
older="$old/$(basename "$older")"
setup="$("$ROOT/scripts/package-windows" | tail -n 1)"
[[ "$setup" == "$dir/package/Sayvel-$version-setup.exe" && -f "$setup" ]] || {
  echo "package: no installer at $dir/package/Sayvel-$version-setup.exe" >&2
  exit 1
}
echo "package: $(basename "$setup") $(du -k "$setup" | cut -f1) KiB," \
  "installed program $(du -sk "$dir/package/stage/bin" "$dir/package/stage/Resources" |
    awk '{s += $1} END {print s}') KiB"

export WINEPREFIX="$BUILD_DIR/wineprefix-package" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
start_xvfb
start_wine

SAYVEL_TEST_INSTALLER="$(winepath -w "$setup" 2>/dev/null)"
SAYVEL_TEST_OLD_INSTALLER="$(winepath -w "$older" 2>/dev/null)"
export SAYVEL_TEST_INSTALLER SAYVEL_TEST_OLD_INSTALLER
cd "$dir"
status=0
ctest --output-on-failure -L installer --timeout 300 || status=1

# A program whose tray window cannot be made (no display) has failed to
# start: an ERROR line and status 1, not a quiet status 0 after
# "Listening...".
notray="$(mktemp -d /tmp/sayvel-notray.XXXXXX)"
echo '{"groq_api_key": "gsk_x", "onboarding_completed": true}' >"$notray/config.json"
tray_status=0
DISPLAY= SAYVEL_PROJECT_DIR="$(winepath -w "$notray" 2>/dev/null)"   timeout 120 wine "$dir/sayvel.exe" >"$notray/out.txt" 2>&1 || tray_status=$?
if [[ $tray_status -ne 1 ]] || ! grep -q "\[ERROR\] Could not create the tray window: .* — exiting" \
  "$notray/out.txt"; then
  cat "$notray/out.txt" >&2
  echo "package: without a tray window the program ended with status $tray_status" >&2
  status=1
fi
rm -rf "$notray"
wineserver -k || true
exit $status
