# The core library and its tests cross-built for Windows with mingw-w64 and
# run under wine inside Xvfb, so that nothing POSIX-only creeps into the
# core and the Windows file handling is tested where it is written.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/common.sh"
without_aslr "${BASH_SOURCE[0]}" "$@"
source "$ROOT/scripts/lib/pulse.sh"
trap 'stop_services; pulse_stop' EXIT

dir="$BUILD_DIR/mingw"
# PortAudio for mingw, from Debian's source package (cached).
"$ROOT/scripts/lib/portaudio-mingw.sh" "$dir/mingw-deps"
# libogg, libopus and libFLAC for the upload encoder, the same way (cached).
"$ROOT/scripts/lib/codecs-mingw.sh" "$dir/mingw-codecs"
configure_and_build "$dir" "${MINGW_OPTIONS[@]}" -DSAYVEL_TESTS=ON

export WINEPREFIX="$BUILD_DIR/wineprefix" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml="
start_xvfb
# A sound server for PlaySound and PortAudio's MME host (wine's PulseAudio
# driver reads PULSE_SERVER).
pulse_start
start_wine

cd "$dir"
status=0
# No reruns: a test that passes only when run again has found a race.
ctest --output-on-failure -j "$JOBS" -L 'core|windows' --timeout 300 || status=1
wineserver -k || true
exit $status
