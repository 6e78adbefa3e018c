#!/usr/bin/env bash
# Fetches the Wayland protocol descriptions that Debian ships in no binary
# package (wlr data-control, wlr foreign-toplevel management, virtual
# keyboard) from Debian's wlroots source package, which carries all three,
# and keeps only those XML files in DEST (by default <build>/wayland-xml,
# where CMake looks for them). Without them the Wayland route is not built
# and the X11 build is unchanged. Cached: a DEST holding the files of the
# same wlroots version returns at once.
#
#   scripts/lib/wayland-xml.sh [DEST]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/lib/debian-source.sh"

dest="${1:-$BUILD_DIR/wayland-xml}"
case "$dest" in /*) ;; *) dest="$PWD/$dest" ;; esac
files=(wlr-data-control-unstable-v1.xml wlr-foreign-toplevel-management-unstable-v1.xml
  virtual-keyboard-unstable-v1.xml)
version="$(apt-cache show --no-all-versions libwlroots10 2>/dev/null |
  sed -n 's/^Version: //p' | head -n 1)"
[[ -n "$version" ]] || { echo "wayland-xml: no wlroots version known to apt" >&2; exit 1; }
if [[ "$(cat "$dest/.version" 2>/dev/null)" == "$version" ]]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$(fetch_debian_source wlroots "$version" "$work/src")"
mkdir -p "$dest"
for f in "${files[@]}"; do
  cp "$src/protocol/$f" "$dest/$f"
done
echo "$version" >"$dest/.version"
