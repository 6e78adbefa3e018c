# The Windows installer: built as scripts/package-windows builds it (the
# installed-mode tree shares the compiler cache with the Windows test
# tree), plus the same program packed as an older version, then installed,
# used, upgraded and uninstalled under wine by tests/installer in a wine
# prefix of this stage's own (an install changes the prefix's user
# registry and folders). Prints the installer's and the installed
# program's sizes. The current installer is signed with a code-signing
# certificate of a CA made here (no network): both programs, the installer
# and the uninstaller it installs must pass `osslsigncode verify` against
# that CA. Installed once more, the program started from its Start-menu
# shortcut dictates into notepad end to end (tests/windows/test_e2e_win32,
# with the PulseAudio microphone). Then the program without a display,
# whose tray window cannot be made, must fail with status 1.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
without_aslr "${BASH_SOURCE[0]}" "$@"
source "$ROOT/scripts/lib/pulse.sh"
trap 'stop_services; pulse_stop' EXIT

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
certs="$(mktemp -d /tmp/sayvel-sign.XXXXXX)"
trap 'stop_services; pulse_stop; rm -rf "$certs"' EXIT
"$ROOT/tests/installer/make-test-certificate.sh" "$certs"
setup="$(SAYVEL_SIGN_PKCS12="$certs/sign.p12" SAYVEL_SIGN_PASSWORD="$(cat "$certs/password")" \
  "$ROOT/scripts/package-windows" | tail -n 1)"
# Signed by the certificate of our CA, and accepted against it alone.
verify_signed() {
  if ! osslsigncode verify -CAfile "$certs/ca.pem" -in "$1" >"$certs/verify.txt" 2>&1 ||
    ! grep -q "Signature verification: ok" "$certs/verify.txt"; then
    cat "$certs/verify.txt" >&2
    echo "package: $(basename "$1") is not signed by the test certificate" >&2
    return 1
  fi
}
for signed in "$dir/package/stage/bin/sayvel.exe" "$dir/package/stage/bin/sayvel.com" "$setup"; do
  verify_signed "$signed"
done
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
pulse_start
start_wine

SAYVEL_TEST_INSTALLER="$(winepath -w "$setup" 2>/dev/null)"
SAYVEL_TEST_OLD_INSTALLER="$(winepath -w "$older" 2>/dev/null)"
export SAYVEL_TEST_INSTALLER SAYVEL_TEST_OLD_INSTALLER
cd "$dir"
status=0
ctest --output-on-failure -L installer --timeout 300 || status=1

# The uninstaller the signed installer writes is signed too.
timeout 120 wine "$setup" /S || status=1
uninstaller="$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/Programs/Sayvel/uninstall.exe' |
  head -n 1)"
if [[ -z "$uninstaller" ]]; then
  echo "package: the signed installer installed no uninstaller" >&2
  status=1
else
  verify_signed "$uninstaller" || status=1
  # A dictation into notepad through the program its shortcut starts.
  shortcut="$(find "$WINEPREFIX/drive_c/users" -name Sayvel.lnk | head -n 1)"
  if [[ -z "$shortcut" ]]; then
    echo "package: the installer made no Start-menu shortcut" >&2
    status=1
  else
    SAYVEL_TEST_SHORTCUT="$(winepath -w "$shortcut" 2>/dev/null)" timeout 240 \
      wine "$dir/tests/windows_test_e2e_win32.exe" --gtest_filter='*Shortcut*' \
      >"$certs/e2e.txt" 2>&1 || {
      cat "$certs/e2e.txt" >&2
      echo "package: the installed program did not dictate from its shortcut" >&2
      status=1
    }
    grep -h "correlation of the upload" "$certs/e2e.txt" | sed 's/^/package: from the shortcut, /' || true
    grep -q "^\[  PASSED  \] 1 test" "$certs/e2e.txt" || {
      cat "$certs/e2e.txt" >&2
      echo "package: the shortcut's dictation did not run" >&2
      status=1
    }
  fi
  timeout 120 wine "$uninstaller" /S || status=1
fi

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
