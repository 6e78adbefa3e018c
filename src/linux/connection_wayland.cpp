/*
 * Connects to the compositor, binds the globals it advertises and dispatches their events on one
 * detached thread. `connect` runs first and fills `g` through `on_global` during its round trip;
 * `start_dispatch` then hands event reading to `run`. `sync` queues a callback behind the requests
 * already made and sleeps until the event thread dispatches it, so calling it on that thread would
 * deadlock. Dispatching and the creation of the `sync` callback share `g_dispatch_mutex`.
 */
#include "linux/connection_wayland.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace sayvel::wayland {
namespace {

Globals g;
std::atomic<bool> g_running{false};
// Held while the event thread dispatches, so that a proxy made on another
// thread gets its listener before any event of it can be dispatched.
std::mutex g_dispatch_mutex;

int dispatch_pending(wl_display* d) {
  std::lock_guard lock(g_dispatch_mutex);
  return wl_display_dispatch_pending(d);
}

void on_global(void*, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t version) {
  // Takes the lower of the offered version and the highest one wanted: offered 1 with `most` 2
  // binds 1, offered 5 binds 2. Asking for more than was offered is a protocol error.
  auto bind = [&](const wl_interface* iface, uint32_t most) {
    return wl_registry_bind(registry, name, iface, version < most ? version : most);
  };
  // With several seats, the first one announced is kept.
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

// Removals are ignored, so the pointers in `g` stay set.
void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener REGISTRY = {on_global, on_global_remove};

// The event loop: libwayland's prepare/read protocol, so that other
// threads' round trips (`sync`) can read events too.
void run() {
  wl_display* d = g.display;
  for (;;) {
    // Prepare fails while events are still queued, so these are dispatched until the queue is
    // empty.
    while (wl_display_prepare_read(d) != 0) {
      if (dispatch_pending(d) < 0) return;
    }
    wl_display_flush(d);
    pollfd fd = {wl_display_get_fd(d), POLLIN, 0};
    if (poll(&fd, 1, -1) < 0) {
      // A prepared read must be either read or cancelled, or other threads reading the connection
      // would wait for this one.
      wl_display_cancel_read(d);
      continue;
    }
    if (wl_display_read_events(d) < 0 || dispatch_pending(d) < 0) {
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
  // A missing `toplevels` is not reported: users of it must check for null.
  if (!g.seat) probe.missing.push_back("wl_seat");
  if (!g.data_control) probe.missing.push_back("zwlr_data_control_manager_v1");
  if (!g.virtual_keyboard) probe.missing.push_back("zwp_virtual_keyboard_manager_v1");
  return probe;
}

const Globals& globals() {
  return g;
}

void start_dispatch() {
  g_running = true;
  std::thread(run).detach();
}

void flush() {
  if (g.display) wl_display_flush(g.display);
}

namespace {

struct SyncState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
};

void on_sync_done(void* data, wl_callback* callback, uint32_t) {
  wl_callback_destroy(callback);
  auto* state = static_cast<SyncState*>(data);
  // Notifying under the mutex keeps the waiter from returning, and destroying the state on its
  // stack, before `notify_all` is done.
  std::lock_guard lock(state->mutex);
  state->done = true;
  state->done_cv.notify_all();
}

const wl_callback_listener SYNC = {on_sync_done};

}  // namespace

bool sync() {
  // Without the event thread nothing would dispatch the callback, and the wait would never end.
  if (!g.display || !g_running) return false;
  SyncState state;
  {
    std::lock_guard lock(g_dispatch_mutex);
    wl_callback* callback = wl_display_sync(g.display);
    wl_callback_add_listener(callback, &SYNC, &state);
  }
  if (wl_display_flush(g.display) < 0) return false;
  // The compositor answers at once, after every event it sent before; a
  // connection that breaks ends the process from the event thread.
  std::unique_lock lock(state.mutex);
  // The predicate covers a callback that ran before the wait began.
  state.done_cv.wait(lock, [&] { return state.done; });
  return true;
}

}  // namespace sayvel::wayland
