# The headless desktop of the desktop suites: Xvfb, a window manager that
# keeps _NET_ACTIVE_WINDOW, and on request a PulseAudio with a fed
# microphone. Source it after common.sh; every process it starts is in
# SERVICE_PIDS; `trap stop_desktop EXIT` stops them all and removes the
# PulseAudio folder.

# start_desktop [--pulse]
start_desktop() {
  local want_pulse=0
  [[ "${1:-}" == "--pulse" ]] && want_pulse=1
  # No session bus: GTK would otherwise start a dbus-daemon and an
  # accessibility bus that outlive the tests.
  if [[ $want_pulse == 0 || -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
    export DBUS_SESSION_BUS_ADDRESS=disabled: NO_AT_BRIDGE=1
  fi
  start_xvfb || return 1
  matchbox-window-manager -use_titlebar no >/dev/null 2>&1 &
  SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
  done
  if [[ $want_pulse == 1 ]]; then
    if [[ -f "$ROOT/scripts/lib/pulse.sh" ]]; then
      source "$ROOT/scripts/lib/pulse.sh"
      pulse_start || return 1
    else
      echo "start_desktop: scripts/lib/pulse.sh is missing, no microphone" >&2
      return 1
    fi
  fi
}

# A panel (trayer) on the desktop that hosts the tray's XEmbed icon; returns
# once its window is there.
start_panel() {
  trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 32 \
    --SetDockType true --transparent false --tint 0x333333 >/dev/null 2>&1 &
  SERVICE_PIDS+=($!)
  local i
  for i in $(seq 1 100); do
    xdotool search --name '^panel$' >/dev/null 2>&1 && break
    sleep 0.05
  done
}

stop_desktop() {
  if declare -F pulse_stop >/dev/null; then pulse_stop; fi
  stop_services
}
