#include "linux/focus_wayland.h"

#include <wayland-client.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/dictation/remote_detect.h"
#include "linux/connection_wayland.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace sayvel::focus_wayland {
namespace {

struct Toplevel {
  Window current, pending;
  bool activated = false, pending_activated = false;
};

// Never destroyed: the event thread may still run while the process ends.
struct State {
  std::mutex mutex;
  std::map<zwlr_foreign_toplevel_handle_v1*, std::unique_ptr<Toplevel>> toplevels;
};

State& state() {
  static State* s = new State;
  return *s;
}

bool g_available = false;

Toplevel* of(void* data) {
  return static_cast<Toplevel*>(data);
}

void on_title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  std::lock_guard lock(state().mutex);
  of(data)->pending.title = title;
}

void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  std::lock_guard lock(state().mutex);
  of(data)->pending.app_id = app_id;
}

void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}

void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  bool activated = false;
  const auto* begin = static_cast<const uint32_t*>(states->data);
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
    if (begin[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
  std::lock_guard lock(state().mutex);
  of(data)->pending_activated = activated;
}

void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
  std::lock_guard lock(state().mutex);
  Toplevel* t = of(data);
  t->current = t->pending;
  t->activated = t->pending_activated;
}

void on_closed(void*, zwlr_foreign_toplevel_handle_v1* handle) {
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  std::lock_guard lock(state().mutex);
  state().toplevels.erase(handle);
}

void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener HANDLE = {on_title, on_app_id, on_output, on_output,
                                                         on_state, on_done,   on_closed, on_parent};

void on_toplevel(void*, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
  auto t = std::make_unique<Toplevel>();
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &HANDLE, t.get());
  std::lock_guard lock(state().mutex);
  state().toplevels[handle] = std::move(t);
}

void on_finished(void*, zwlr_foreign_toplevel_manager_v1* manager) {
  zwlr_foreign_toplevel_manager_v1_destroy(manager);
}

const zwlr_foreign_toplevel_manager_v1_listener MANAGER = {on_toplevel, on_finished};

}  // namespace

void start() {
  auto* manager = wayland::globals().toplevels;
  if (!manager) return;
  zwlr_foreign_toplevel_manager_v1_add_listener(manager, &MANAGER, nullptr);
  g_available = true;
}

bool available() {
  return g_available;
}

std::optional<Window> focused() {
  std::lock_guard lock(state().mutex);
  for (const auto& [handle, t] : state().toplevels)
    if (t->activated) return t->current;
  return std::nullopt;
}

bool is_remote_desktop_focused() {
  auto w = focused();
  if (!w) return false;
  return remote_detect::is_remote_linux(w->app_id, w->app_id, [&] { return w->title; });
}

}  // namespace sayvel::focus_wayland
