#!/usr/bin/env bash
# Builds the upload encoder's codec libraries for the Windows cross build
# (libogg, libopus, libFLAC) from Debian's own source packages, of the same
# versions as the native build's headers, and installs them, static, with
# their pkg-config files, into a prefix: by default <build>/mingw/mingw-codecs,
# where the Windows configure looks for them. Cached: when PREFIX holds a
# build of the same versions made by this same script, it returns at once.
#
#   scripts/lib/codecs-mingw.sh [PREFIX]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/lib/debian-source.sh"

prefix="${1:-$BUILD_DIR/mingw/mingw-codecs}"
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
work="$BUILD_DIR/mingw-src/codecs"
stamp="$prefix/lib/pkgconfig/.codecs-build"
script_hash="$(sha256sum "${BASH_SOURCE[0]}" "$ROOT/scripts/lib/debian-source.sh" \
  "$ROOT/cmake/mingw-w64-posix.cmake" | sha256sum | cut -c1-16)"

# Source package and version of each library the native build uses.
declare -A version
for dev in libogg-dev libopus-dev libflac-dev; do
  source_package="$(dpkg-query -W -f='${source:Package}' "$dev" 2>/dev/null || true)"
  [[ -n "$source_package" ]] || { echo "codecs-mingw: $dev is not installed" >&2; exit 1; }
  version[$source_package]="$(dpkg-query -W -f='${source:Version}' "$dev")"
done
want="libogg ${version[libogg]} opus ${version[opus]} flac ${version[flac]} $script_hash"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" ]]; then
  exit 0
fi

# The unpacked trees are kept between runs, so that a rebuild after a
# change of this script needs no download.
source_dir() {
  local package="$1" dir="$work/$1"
  local found=""
  [[ -d "$dir" ]] && found="$(find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  if [[ -z "$found" || "$(cat "$dir/.version" 2>/dev/null)" != "${version[$package]}" ]]; then
    found="$(fetch_debian_source "$package" "${version[$package]}" "$dir")"
    echo "${version[$package]}" >"$dir/.version"
  fi
  echo "$found"
}

rm -rf "$prefix"
mkdir -p "$prefix"
toolchain=(-G Ninja -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-posix.cmake"
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix"
  -DCMAKE_FIND_ROOT_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -Wno-dev)
build() {
  local name="$1" src="$2"
  shift 2
  local dir="$work/build-$name"
  rm -rf "$dir"
  cmake -S "$src" -B "$dir" "${toolchain[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$BUILD_JOBS" >/dev/null
  cmake --install "$dir" >/dev/null
}

mkdir -p "$work"
build ogg "$(source_dir libogg)" -DINSTALL_DOCS=OFF
# Opus 1.3.1's release tree lacks a file its CMake build includes; its
# configure script serves. No stack protector and no fortified string
# calls: both would need libssp, which the static program does not link.
opus_src="$(source_dir opus)"
rm -rf "$work/build-opus"
mkdir -p "$work/build-opus"
(cd "$work/build-opus" && "$opus_src/configure" --host=x86_64-w64-mingw32 \
  CC=x86_64-w64-mingw32-gcc-posix CPPFLAGS=-D_FORTIFY_SOURCE=0 --prefix="$prefix" --disable-shared --enable-static \
  --disable-doc --disable-extra-programs --disable-stack-protector >/dev/null &&
  make -j "$BUILD_JOBS" >/dev/null 2>build.log && make install >/dev/null) ||
  { cat "$work/build-opus/build.log" >&2; exit 1; }
# libFLAC alone: no programs, no C++ library, no Ogg FLAC, no libssp.
build flac "$(source_dir flac)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
  -DBUILD_CXXLIBS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF \
  -DWITH_FORTIFY_SOURCE=OFF

# The libraries' own pkg-config files name the prefix they were built for;
# a static libFLAC also needs FLAC__NO_DLL, which the project sets itself.
for pc in ogg opus flac; do
  [[ -f "$prefix/lib/pkgconfig/$pc.pc" ]] || { echo "codecs-mingw: no $pc.pc" >&2; exit 1; }
done
echo "$want" >"$stamp"
echo "codecs-mingw: libogg, libopus and libFLAC for Windows in $prefix"
