# Shared by the scripts: project root, build folders, background services.
# Source it; it defines functions and variables only.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-${SAYVEL_BUILD_DIR:-$ROOT/build}}"
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
JOBS="$(nproc)"
# Compile jobs, as ninja counts them when it is not told: one or two more
# than the processors, so that a processor whose job waits for the disk
# or for a linker's output has another to run.
BUILD_JOBS=$((JOBS + (JOBS > 2 ? 2 : 1)))

# The program's version, as the CMake project defines it (the one place
# it is written).
project_version() {
  sed -n 's/^project(sayvel VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt"
}

# Processes started by the scripts; stopped by stop_services (run on EXIT).
SERVICE_PIDS=()

stop_services() {
  local pid
  for pid in "${SERVICE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${SERVICE_PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  SERVICE_PIDS=()
}

# Takes a lock shared by every build folder on the machine:
# machine_lock NAME VAR waits for /tmp/sayvel-NAME.lock (any user may take
# it) and leaves its open descriptor in VAR; `exec {VAR}>&-` releases it.
machine_lock() {
  local -n lock_var="$2"
  local file="/tmp/sayvel-$1.lock"
  exec {lock_var}>>"$file"
  chmod 666 "$file" 2>/dev/null || true
  flock "$lock_var"
}

# Starts an Xvfb on a free display number and exports DISPLAY. Scripts of
# other build folders on the machine pick their numbers one at a time
# (a lock file in /tmp), so that two never take the same one.
start_xvfb() {
  local n pid i lock_fd
  machine_lock xvfb lock_fd
  for n in $(seq 90 140); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 {lock_fd}>&- &
    pid=$!
    for i in $(seq 1 100); do
      if [[ -e /tmp/.X11-unix/X$n ]]; then
        exec {lock_fd}>&-
        SERVICE_PIDS+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
  done
  exec {lock_fd}>&-
  echo "could not start Xvfb" >&2
  return 1
}

# The trees of configure_and_build compile through one compiler cache in
# the build folder, so that an object two trees share (the native tree and
# the package tree differ in one file) is compiled once. For a command to
# match across trees, the trees share one folder of staged headers and the
# tree's own folder is left out of the hash.
export CCACHE_DIR="${CCACHE_DIR:-$BUILD_DIR/ccache}" CCACHE_NOHASHDIR=1

# The options of the native trees (the test tree and the package tree):
# one set, so that the compiler cache serves one tree's objects to the
# other. No debug information: nothing in a test run reads it and the
# package strips it, and it costs a fifth of the compile time (configure
# a tree of your own with -DCMAKE_BUILD_TYPE=Debug to debug in).
#
# Both are built with the hardening flags of Debian's own packages, as
# dpkg-buildflags gives them (the stack protector, fortified libc calls,
# format checks, full RELRO with immediate binding; gcc makes
# position-independent executables by default): the package needs them,
# and the tests then run the code the package ships. Without the
# optimisation and debug flags (the build type's) and the path maps (no
# path differs between the trees). set_native_options fills the list
# again once scripts/setup has installed dpkg-buildflags.
set_native_options() {
  NATIVE_OPTIONS=(
    -DSAYVEL_WERROR=ON -DSAYVEL_WAYLAND_XML_DIR="$BUILD_DIR/wayland-xml"
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
  )
  command -v dpkg-buildflags >/dev/null || return 0
  deb_buildflag() {
    DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath" \
      DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2" \
      dpkg-buildflags --get "$1"
  }
  local cppflags
  cppflags="$(deb_buildflag CPPFLAGS)"
  NATIVE_OPTIONS+=(
    -DCMAKE_C_FLAGS="$(deb_buildflag CFLAGS) $cppflags"
    -DCMAKE_CXX_FLAGS="$(deb_buildflag CXXFLAGS) $cppflags"
    -DCMAKE_EXE_LINKER_FLAGS="$(deb_buildflag LDFLAGS)"
  )
}
set_native_options

# The options of every mingw tree (the Windows test tree and the installed
# tree): one set, so that the compiler cache serves one tree's objects to
# the other. No debug information: nothing reads it under wine, and it
# costs a third of the compile time and most of the link time.
MINGW_OPTIONS=(
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-posix.cmake" -DSAYVEL_WERROR=ON
  -DSAYVEL_MINGW_PREFIX="$BUILD_DIR/mingw/mingw-deps"
  -DSAYVEL_MINGW_CODECS_PREFIX="$BUILD_DIR/mingw/mingw-codecs"
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
)

# Runs the calling script again, once, without address-space randomisation:
# without_aslr "$BASH_SOURCE" "$@" at the top of a script that runs wine.
# Wine's loader is not position-independent (it sits at 0x7d000000), and
# the kernel puts such a program's heap anywhere within the gigabyte after
# it; now and then that is where wine then maps the shared user data
# (0x7ffe0000), and the new process dies at its start ("failed to map the
# shared user data: c0000018"): a test, the console host behind its
# AllocConsole, or a child it starts. Without randomisation the heap comes
# right after the loader. Where the personality cannot be changed (some
# container profiles refuse it), the script runs as it is.
without_aslr() {
  local arch
  arch="$(uname -m)"
  if [[ -z "${SAYVEL_WITHOUT_ASLR:-}" ]] && setarch "$arch" -R true 2>/dev/null; then
    export SAYVEL_WITHOUT_ASLR=1
    exec setarch "$arch" -R bash "$@"
  fi
}

# Readies the wine prefix $WINEPREFIX and starts a persistent wine server
# for it. A new prefix is a copy of the pristine one the first call made
# ($BUILD_DIR/wineprefix-template), so that a second stage does not boot
# wine again. Windows are left unmanaged: with no window manager on the
# Xvfb desktop, wine would otherwise wait two seconds at every window it
# hides for the manager to confirm, which the window-heavy suites spend
# most of their time on. Wine's own start-up is checked here, once (a
# test is never run again): fails with a message when wine cannot start.
start_wine() {
  local template="$BUILD_DIR/wineprefix-template"
  if [[ ! -f "$WINEPREFIX/system.reg" && -f "$template/system.reg" ]]; then
    rm -rf "$WINEPREFIX"
    cp -a "$template" "$WINEPREFIX"
  fi
  wineserver -k >/dev/null 2>&1 || true
  if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  # Read by every wine process as it starts (wine's desktop process too),
  # so it is written while none runs.
  if ! grep -q '^"Managed"="N"' "$WINEPREFIX/user.reg" 2>/dev/null; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wineserver -w
  fi
  if [[ ! -f "$template/system.reg" ]]; then
    rm -rf "$template.new"
    cp -a "$WINEPREFIX" "$template.new" && mv "$template.new" "$template"
  fi
  wineserver -p
  # The first wine process spawns helpers (wine's services) that inherit
  # its output; let that happen here, not under a pipe.
  if ! wine cmd /c exit >/dev/null 2>&1; then
    echo "wine does not start (prefix $WINEPREFIX)" >&2
    return 1
  fi
}

# Configures one tree (made when missing): configure_tree DIR [cmake options...]
configure_tree() {
  local dir="$1"
  shift
  # The libraries in batches (SAYVEL_UNITY): half their compile time.
  local shared=(-DSAYVEL_STAGED_INCLUDE="$BUILD_DIR/staged-include" -DSAYVEL_UNITY=ON
    -DSAYVEL_UNITY_DIR="$BUILD_DIR/unity-sources")
  if command -v ccache >/dev/null; then
    shared+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  if [[ ! -f "$dir/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${shared[@]}" "$@" \
      >/dev/null
  else
    cmake "$dir" "${shared[@]}" "$@" >/dev/null
  fi
}

# Configures and builds one tree: configure_and_build DIR [cmake options...]
configure_and_build() {
  configure_tree "$@"
  cmake --build "$1" -j "$BUILD_JOBS"
}
