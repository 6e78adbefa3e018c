#include "linux/connection_wayland.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/log.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace sayvel::wayland {
namespace {

Globals g;
std::thread g_thread;

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  auto bind = [&](const wl_interface* iface, uint32_t most) {
    return wl_registry_bind(registry, name, iface, version < most ? version : most);
  };
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g.seat)
    g.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
  else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
    g.data_control = static_cast<zwlr_data_control_manager_v1*>(
        bind(&zwlr_data_control_manager_v1_interface, 2));
  else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    g.virtual_keyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
        bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0)
    g.toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY = {on_global, on_global_remove};

// The event loop: libwayland's prepare/read protocol, so that other
// threads' round trips (`sync`) can read events too.
void run() {
  wl_display* d = g.display;
  for (;;) {
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return;
    }
    wl_display_flush(d);
    pollfd fd = {wl_display_get_fd(d), POLLIN, 0};
    if (poll(&fd, 1, -1) < 0) {
      wl_display_cancel_read(d);
      continue;
    }
    if (wl_display_read_events(d) < 0 || wl_display_dispatch_pending(d) < 0) {
      log::get("sayvel").error("Wayland connection lost \u2014 exiting");
      log::flush();
      std::_Exit(1);
    }
  }
}

}  // namespace

Probe connect() {
  Probe probe;
  g.display = wl_display_connect(nullptr);
  if (!g.display) return probe;
  probe.connected = true;
  wl_registry* registry = wl_display_get_registry(g.display);
  wl_registry_add_listener(registry, &REGISTRY, nullptr);
  wl_display_roundtrip(g.display);
  if (!g.seat) probe.missing.push_back("wl_seat");
  if (!g.data_control) probe.missing.push_back("zwlr_data_control_manager_v1");
  if (!g.virtual_keyboard) probe.missing.push_back("zwp_virtual_keyboard_manager_v1");
  return probe;
}

const Globals& globals() {
  return g;
}

void start_dispatch() {
  g_thread = std::thread(run);
  g_thread.detach();
}

void flush() {
  if (g.display) wl_display_flush(g.display);
}

bool sync() {
  if (!g.display) return false;
  // A queue of the caller's own, so that the event thread never takes
  // the answer away from it.
  wl_event_queue* queue = wl_display_create_queue(g.display);
  const bool ok = wl_display_roundtrip_queue(g.display, queue) >= 0;
  wl_event_queue_destroy(queue);
  return ok;
}

}  // namespace sayvel::wayland
