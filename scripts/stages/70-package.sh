# The Debian package: built as scripts/package builds it, its control
# fields and file list checked, its dependencies resolved by apt, then
# unpacked into a temporary root and started there in installed mode under
# Xvfb with a temporary home: it must find its icon and template beside
# itself, make its files in the XDG folders and reach "Listening...".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
source "$ROOT/scripts/lib/desktop.sh"
work="$(mktemp -d /tmp/sayvel-package.XXXXXX)"
app_pid=""
cleanup() {
  [[ -n "$app_pid" ]] && kill "$app_pid" 2>/dev/null || true
  stop_desktop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package: $*" >&2
  exit 1
}

deb="$("$ROOT/scripts/package" | tail -n 1)"
[[ -f "$deb" ]] || fail "no package built"

# Control fields.
[[ "$(dpkg-deb -f "$deb" Package)" == sayvel ]] || fail "wrong Package field"
version="$(project_version)"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "Version is not $version"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libgtk-3-0 libportaudio2 libcurl4 libayatana-appindicator3-1 libxtst6 libxi6; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

# The files, where the desktop and installed mode look for them.
listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/sayvel ./usr/bin/sayvel-dialog ./usr/share/sayvel/config.json.example \
  ./usr/share/sayvel/icons/appicon.png ./usr/share/applications/sayvel.desktop \
  ./usr/share/icons/hicolor/256x256/apps/sayvel.png; do
  grep -qxF "$f" <<<"$listing" || fail "missing $f"
done

# Every dependency resolves on this system.
apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt cannot install the package"
}

# Unpacked and started in installed mode with a home of its own.
dpkg -x "$deb" "$work/root"
grep -qx "Exec=/usr/bin/sayvel" "$work/root/usr/share/applications/sayvel.desktop" ||
  fail "desktop entry does not start /usr/bin/sayvel"
home="$work/home"
mkdir -p "$home"
start_desktop
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" \
  "$work/root/usr/bin/sayvel" >"$work/out.log" 2>&1 &
app_pid=$!
# The first start shows the wizard: four screens, Return is Next on each.
wid=""
for _ in $(seq 1 200); do
  wid="$(xdotool search --onlyvisible --pid "$app_pid" --name '^Sayvel$' 2>/dev/null | head -n 1 || true)"
  [[ -n "$wid" ]] && break
  sleep 0.05
done
[[ -n "$wid" ]] || { cat "$work/out.log" >&2; fail "no wizard window"; }
for _ in 1 2 3 4; do
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || break
  xdotool key Return
  sleep 0.3
done
for _ in $(seq 1 200); do
  grep -q "Listening... hold your hotkey and speak." "$work/out.log" && break
  sleep 0.05
done
grep -q "  Listening... hold your hotkey and speak." "$work/out.log" ||
  { cat "$work/out.log" >&2; fail "never reached Listening..."; }

config="$home/.config/sayvel/config.json"
[[ -f "$config" ]] || fail "no settings file in XDG_CONFIG_HOME"
grep -q '"onboarding_completed": true' "$config" || fail "the wizard's completion was not saved"
# Made from the template beside the program: its members are all there.
members=0
for member in $(grep -o '^ *"[a-z_]*":' "$work/root/usr/share/sayvel/config.json.example"); do
  grep -qF "$member" "$config" || fail "settings file lacks the template's $member"
  members=$((members + 1))
done
((members > 5)) || fail "the template beside the program was not read"
[[ -f "$home/.local/state/sayvel/sayvel.log" ]] || fail "no log in XDG_STATE_HOME"
grep -q "Failed to load tray icon" "$work/out.log" && fail "the icon beside the program was not found"
kill -TERM "$app_pid"
wait "$app_pid" || fail "SIGTERM did not end the program with status 0"
app_pid=""
echo "package: $(basename "$deb") installs, starts in installed mode and listens"
