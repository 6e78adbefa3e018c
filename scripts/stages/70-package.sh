# The Debian package: built as scripts/package builds it (which fails on
# what lintian finds), its control fields and file list checked, its
# dependencies resolved by apt, then installed by dpkg into a temporary
# root with a package database of its own and started there in installed
# mode under Xvfb with a temporary home: it must find its icon and
# template beside itself, make its files in the XDG folders and reach
# "Listening...", its start-up alerts shown by the dialog process from
# /usr/libexec/sayvel. Last, the package is removed again: the autostart
# entry that Start at Login wrote for it must then start nothing (TryExec).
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

# The files, where the desktop, installed mode and Debian look for them.
listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/sayvel ./usr/libexec/sayvel/sayvel-dialog ./usr/share/sayvel/config.json.example \
  ./usr/share/sayvel/icons/appicon.png ./usr/share/applications/sayvel.desktop \
  ./usr/share/man/man1/sayvel.1.gz ./usr/share/doc/sayvel/copyright \
  ./usr/share/doc/sayvel/changelog.gz; do
  grep -qxF "$f" <<<"$listing" || fail "missing $f"
done
for size in 16 24 32 48 64 128 256; do
  grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/sayvel.png" <<<"$listing" ||
    fail "no ${size} px icon"
done
# Nothing but the Linux program's own: no helper among the commands, no
# other platform's icons.
[[ "$(grep -c '^\./usr/bin/.' <<<"$listing")" == 1 ]] || fail "/usr/bin holds more than sayvel"
grep -E '\.(ico|icns)$' <<<"$listing" && fail "another platform's icons are packed"
# The changelog's latest entry is this version's.
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/sayvel/changelog.gz | gzip -dc |
  head -n 1 | grep -qF "sayvel ($version) " || fail "the changelog's latest entry is not $version"

# Every dependency resolves on this system.
apt-get install --simulate "$deb" >"$work/apt.log" 2>&1 || {
  cat "$work/apt.log" >&2
  fail "apt cannot install the package"
}

# Installed by dpkg into a root of its own (its libraries are this
# system's, which apt resolved above), and started there in installed
# mode with a home of its own.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root() { dpkg --root="$root" --log=/dev/null --force-not-root --force-depends "$@"; }
dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg -i failed"; }
grep -qx "Exec=/usr/bin/sayvel" "$root/usr/share/applications/sayvel.desktop" ||
  fail "desktop entry does not start /usr/bin/sayvel"
home="$work/home"
mkdir -p "$home"
start_desktop
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" \
  "$root/usr/bin/sayvel" >"$work/out.log" 2>&1 &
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
for member in $(grep -o '^ *"[a-z_]*":' "$root/usr/share/sayvel/config.json.example"); do
  grep -qF "$member" "$config" || fail "settings file lacks the template's $member"
  members=$((members + 1))
done
((members > 5)) || fail "the template beside the program was not read"
[[ -f "$home/.local/state/sayvel/sayvel.log" ]] || fail "no log in XDG_STATE_HOME"
grep -q "Failed to load tray icon" "$work/out.log" && fail "the icon beside the program was not found"
# The start-up alerts (no key, no microphone here) run in the dialog
# process, which the installed program finds in /usr/libexec/sayvel.
dialog="$root/usr/libexec/sayvel/sayvel-dialog"
alerts=""
for _ in $(seq 1 200); do
  alerts="$(pgrep -f -- "^$dialog alert " || true)"
  [[ -n "$alerts" ]] && break
  sleep 0.05
done
[[ -n "$alerts" ]] || { cat "$work/out.log" >&2; fail "no start-up alert from $dialog"; }
kill -TERM "$app_pid"
wait "$app_pid" || fail "SIGTERM did not end the program with status 0"
app_pid=""
# The alerts outlive the program, as they should; not the stage.
for pid in $alerts; do kill "$pid" 2>/dev/null || true; done

# Start at Login's entry for the installed program, as a session reads it
# by the autostart rules: it starts the program while the package is
# installed, and nothing once dpkg has removed it, as apt remove does.
probe="$BUILD_DIR/tests/helpers/sayvel_autostart_probe"
[[ -x "$probe" ]] || fail "no $probe (build the native tree first)"
entry="$(XDG_CONFIG_HOME="$home/.config" "$probe" write "$root/usr/bin/sayvel")" ||
  fail "the autostart entry was not written"
starts="$("$probe" starts "$entry")" || fail "the autostart entry starts nothing while installed"
[[ "$starts" == "$root/usr/bin/sayvel" ]] || fail "the autostart entry starts $starts"
dpkg_root --remove sayvel >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --remove failed"; }
[[ -e "$root/usr/bin/sayvel" ]] && fail "dpkg --remove left the program"
[[ -f "$entry" ]] || fail "the autostart entry went with the package (it is the user's file)"
status=0
starts="$("$probe" starts "$entry")" || status=$?
((status == 0)) && fail "after removal the autostart entry still starts $starts"
((status == 1)) || fail "after removal the autostart entry cannot be read (status $status)"
echo "package: $(basename "$deb") passes lintian, installs, starts in installed mode, listens" \
  "and leaves nothing that starts at login once removed"
