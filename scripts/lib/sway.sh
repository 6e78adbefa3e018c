# A headless sway session for the Wayland stage, run as the ordinary user
# of scripts/lib/unprivileged.sh (sway refuses to run as root): a private
# runtime folder (0700) and session bus, a headless output, no input
# devices, the software renderer. Source it after common.sh and
# unprivileged.sh.
#
#   sway_session SCRATCH COMMAND...
# runs COMMAND as the user inside the session (WAYLAND_DISPLAY, SWAYSOCK,
# XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS set, DISPLAY unset), with
# SCRATCH (owned by the user) as its home, and returns its status; the
# session ends with it.
sway_session() {
  local scratch="$1"
  shift
  local as=()
  if [[ $(id -u) -eq 0 ]]; then
    ensure_unprivileged_user || return 1
    chown -R "$UNPRIVILEGED_USER:" "$scratch"
    as=(setpriv --reuid="$UNPRIVILEGED_USER" --regid="$UNPRIVILEGED_USER" --clear-groups --)
  fi
  "${as[@]}" env -i PATH=/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" \
    SCRATCH="$scratch" bash -c '
    set -u
    mkdir -p "$HOME" "$TMPDIR"
    export XDG_RUNTIME_DIR="$SCRATCH/run"
    mkdir -m 0700 -p "$XDG_RUNTIME_DIR"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_STATE_HOME="$HOME/.local/state"
    mkdir -p "$XDG_CONFIG_HOME"
    dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" \
      >/dev/null 2>&1 &
    bus=$!
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
    # Windows open on the one workspace, with no borders to move them.
    printf "%s\n" "default_border none" "focus_on_window_activation focus" >"$SCRATCH/sway.conf"
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman WLR_HEADLESS_OUTPUTS=1 \
      sway -c "$SCRATCH/sway.conf" >"$SCRATCH/sway.log" 2>&1 &
    sway=$!
    export SWAYSOCK="$XDG_RUNTIME_DIR/sway-ipc.$(id -u).$sway.sock"
    for i in $(seq 1 200); do
      [[ -S "$SWAYSOCK" ]] && ls "$XDG_RUNTIME_DIR" | grep -q "^wayland-[0-9]*$" && break
      kill -0 $sway 2>/dev/null || break
      sleep 0.05
    done
    if [[ ! -S "$SWAYSOCK" ]]; then
      echo "sway did not start:" >&2
      cat "$SCRATCH/sway.log" >&2
      kill $bus
      exit 1
    fi
    export WAYLAND_DISPLAY="$(ls "$XDG_RUNTIME_DIR" | grep "^wayland-[0-9]*$" | head -n 1)"
    "$@"
    status=$?
    kill $sway $bus 2>/dev/null
    wait $sway $bus 2>/dev/null
    exit $status
  ' sway-session "$@"
}
