#!/usr/bin/env bash
# Builds PortAudio for the Windows cross build from Debian's own source
# package (portaudio19) and installs it, static, with a pkg-config file
# `portaudio-2.0`, into a prefix: by default <build>/mingw/mingw-deps, where
# the Windows configure looks for it.
#
#   scripts/lib/portaudio-mingw.sh [PREFIX]
#
# The source comes through apt from the machine's own Debian archive: a
# deb-src entry with the URIs, suites and key of debian.sources is written
# to a temporary file, handed to apt for this one download and removed
# again. Nothing else is fetched. The result is cached: when PREFIX already
# holds a build of the same source version made by this same script, it
# returns at once.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

prefix="${1:-$BUILD_DIR/mingw/mingw-deps}"
case "$prefix" in /*) ;; *) prefix="$PWD/$prefix" ;; esac
work="$BUILD_DIR/mingw-src/portaudio"
stamp="$prefix/lib/pkgconfig/.portaudio-build"
script_hash="$(sha256sum "${BASH_SOURCE[0]}" "$ROOT/cmake/mingw-w64-posix.cmake" | sha256sum | cut -c1-16)"

# Installed package version of the headers the native build uses: the
# source package of the same version is fetched, so that both builds stand
# on the same PortAudio.
version="$(dpkg-query -W -f='${source:Version}' portaudio19-dev 2>/dev/null || true)"
want="portaudio19 ${version:-any} $script_hash"
if [[ -f "$stamp" && "$(cat "$stamp")" == "$want" && -f "$prefix/lib/libportaudio.a" ]]; then
  exit 0
fi

# The unpacked source tree, kept between runs so that a rebuild after a
# change of this script needs no download.
src_dir=""
if [[ -d "$work" ]]; then
  src_dir="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'portaudio*' | head -n 1)"
fi
if [[ -z "$src_dir" ]]; then
  src_dir="$(fetch_debian_source portaudio19 "$version" "$work" || true)"
  if [[ -z "$src_dir" ]]; then
    echo "portaudio-mingw: the source package did not unpack" >&2
    exit 1
  fi
fi

# PortAudio's CMake turns WASAPI off outside MSVC; WMME (the default host
# API on Windows) and WDM-KS are built. Static only: the program links
# with -static and imports system DLLs alone.
build="$work/build"
rm -rf "$build"
cmake -S "$src_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-posix.cmake" \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPA_USE_WMME=ON -DPA_USE_WDMKS=ON -DPA_USE_DS=OFF -DPA_USE_ASIO=OFF -DPA_USE_WASAPI=OFF \
  -Wno-dev >/dev/null
cmake --build "$build" -j "$BUILD_JOBS" --target portaudio_static >/dev/null

rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
lib="$(find "$build" -maxdepth 1 -name 'libportaudio_static*.a' | head -n 1)"
if [[ -z "$lib" ]]; then
  echo "portaudio-mingw: no static library was built" >&2
  exit 1
fi
cp "$lib" "$prefix/lib/libportaudio.a"
cp "$src_dir"/include/*.h "$prefix/include/"
# The upstream version of Debian's package (19.6.0-1.2 -> 19.6.0).
pa_version="${version%%-*}"
# Written here rather than taken from PortAudio's own file: the system
# libraries must be on Libs, since the program links statically.
cat >"$prefix/lib/pkgconfig/portaudio-2.0.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: PortAudio
Description: Portable audio I/O (WMME and WDM-KS, static, for mingw-w64)
Version: ${pa_version:-19}
Libs: -L\${libdir} -lportaudio -lwinmm -lole32 -luuid -lsetupapi
Cflags: -I\${includedir}
EOF
echo "$want" >"$stamp"
echo "portaudio-mingw: PortAudio for Windows in $prefix"
