// The test's own hands on a wlroots compositor: a connection of its own
// with a virtual keyboard (which sway treats like a real one, bindings
// included) and a data-control source, so that "another program" owns the
// clipboard before a paste; and sway IPC for the test's own subscriptions.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/piped_child.h"
#include "support/wait.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace sayvel::testing {

using Clock = std::chrono::steady_clock;

// Waits for `condition`, at most `limit` (a limit for a machine that is
// stuck, not a timing of the test).
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return eventually(condition, limit);
}

// Two threads share the connection once the constructor is done: the test's thread sends requests
// and flushes them, while the event thread does the dispatching and so runs the callbacks. What
// both sides touch needs a guard: source_data_ is under mutex_, and stopping_ is atomic.
class WaylandHands {
 public:
  WaylandHands() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return;
    wl_registry* registry = wl_display_get_registry(display_);
    wl_registry_add_listener(registry, &REGISTRY, this);
    // The globals are announced during this round trip, so on_global has filled in the seat and
    // the two managers by the time it returns. If one is absent, the constructor stops here, no
    // thread starts and ok() stays false.
    wl_display_roundtrip(display_);
    if (!seat_ || !keyboards_ || !data_control_) return;
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards_, seat_);
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    // The terminating NUL counts as part of the keymap's size, both in the file and in the
    // request.
    const size_t size = std::strlen(text) + 1;
    int fd = memfd_create("test-keymap", MFD_CLOEXEC);
    EXPECT_EQ(write(fd, text, size), static_cast<ssize_t>(size));
    // The keymap has to reach the compositor before the first key event, which has no meaning
    // without one. libwayland duplicates the descriptor when it queues the request, so ours can be
    // closed straight away, before anything is flushed.
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<uint32_t>(size));
    close(fd);
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    device_ = zwlr_data_control_manager_v1_get_data_device(data_control_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &DEVICE, this);
    // Handles the device's first events, such as the current selection, on this thread. It has to
    // come before the event thread starts, as from then on that thread does the dispatching.
    wl_display_roundtrip(display_);
    thread_ = std::thread([this] {
      // Dispatch blocks until events arrive and stopping_ is looked at after each batch, so ending
      // the loop takes both the flag and an event.
      while (wl_display_dispatch(display_) >= 0 && !stopping_) {
      }
    });
  }

  ~WaylandHands() {
    if (!display_) return;
    if (thread_.joinable()) {
      // Set before the sync request: if the answer came first, the thread could handle it, still
      // see false and block again, and the join would hang.
      stopping_ = true;
      // A round trip wakes the event thread, which then ends.
      wl_callback* c = wl_display_sync(display_);
      wl_display_flush(display_);
      thread_.join();
      // Destroyed after the join, when the event thread can no longer be handling its event.
      wl_callback_destroy(c);
    }
    wl_display_disconnect(display_);
  }

  bool ok() const { return keyboard_ && device_; }

  // An X11 keycode (evdev + 8), as the hotkeys are.
  void key(int x11_code, bool down) {
    // The protocol takes evdev codes, hence the subtraction: the A key is 38 in X11 and goes out
    // as 30 (KEY_A).
    zwp_virtual_keyboard_v1_key(
        keyboard_, now_ms(), static_cast<uint32_t>(x11_code - 8),
        down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    wl_display_flush(display_);
  }

  // Takes the clipboard as another program would, with `types` (type,
  // bytes), and serves every read of it.
  void own_clipboard(std::map<std::string, std::string> types) {
    // on_send reads the map on the event thread, so it is replaced under the lock.
    std::lock_guard lock(mutex_);
    source_data_ = std::move(types);
    zwlr_data_control_source_v1* source =
        zwlr_data_control_manager_v1_create_data_source(data_control_);
    zwlr_data_control_source_v1_add_listener(source, &SOURCE, this);
    // Every type must be offered before the source becomes the selection; a later offer is a
    // protocol error.
    for (const auto& [type, bytes] : source_data_)
      zwlr_data_control_source_v1_offer(source, type.c_str());
    zwlr_data_control_device_v1_set_selection(device_, source);
    wl_display_flush(display_);
  }

 private:
  static uint32_t now_ms() {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
  }

  static void on_global(void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
    auto* self = static_cast<WaylandHands*>(data);
    // With several seats the first one announced is kept. Each global is bound at version 1, so
    // newer events of these interfaces are not sent.
    if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_)
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
    else if (std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
      self->keyboards_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    else if (std::strcmp(iface, zwlr_data_control_manager_v1_interface.name) == 0)
      self->data_control_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(r, name, &zwlr_data_control_manager_v1_interface, 1));
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  static constexpr wl_registry_listener REGISTRY = {on_global, on_global_remove};

  // Offers of other programs' selections are not read here.
  static void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
  static void on_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // The offer is null when the clipboard is empty. Otherwise it is a new object for each
    // selection, this class's own included, and the client has to destroy it.
    if (offer) zwlr_data_control_offer_v1_destroy(offer);
  }
  static void on_finished(void*, zwlr_data_control_device_v1*) {}
  static constexpr zwlr_data_control_device_v1_listener DEVICE = {on_data_offer, on_selection,
                                                                  on_finished, on_selection};

  static void on_send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
    auto* self = static_cast<WaylandHands*>(data);
    std::string bytes;
    {
      // The bytes are copied out so that the lock is free during the write, which can block while
      // a slow reader drains the pipe. A type that is not in the map yields no bytes.
      std::lock_guard lock(self->mutex_);
      auto it = self->source_data_.find(type);
      if (it != self->source_data_.end()) bytes = it->second;
    }
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing the descriptor is what tells the reader that the data has ended.
    close(fd);
  }
  static void on_cancelled(void*, zwlr_data_control_source_v1* source) {
    // Comes when another selection replaces this source, which is then of no more use. Until then
    // it must live, as reads are served through it.
    zwlr_data_control_source_v1_destroy(source);
  }
  static constexpr zwlr_data_control_source_v1_listener SOURCE = {on_send, on_cancelled};

  wl_display* display_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards_ = nullptr;
  zwlr_data_control_manager_v1* data_control_ = nullptr;
  zwp_virtual_keyboard_v1* keyboard_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  std::mutex mutex_;
  std::map<std::string, std::string> source_data_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

// A subscription of the test's own to sway's binding events: the commands
// of the bindings that fired, in order.
class BindingEvents {
 public:
  BindingEvents() {
    const char* path = std::getenv("SWAYSOCK");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte less than the array is copied into a zeroed struct, so the path stays
    // terminated even when it is cut.
    std::strncpy(address.sun_path, path ? path : "", sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // Type 2 is the IPC's subscribe message, its payload a JSON list of event names.
    send(2, R"(["binding"])");
    // Reading it here leaves just events for the thread, and means that the subscription is in
    // force when the constructor returns: bindings fired after that are not missed.
    receive();  // the subscription's answer
    thread_ = std::thread([this] {
      for (;;) {
        std::string body = receive();
        if (body.empty()) return;
        auto at = body.find("\"command\": \"");
        if (at == std::string::npos) continue;
        // Skips the 12 characters of the searched text, so that a body with "command": "exec foo"
        // gives exec foo, up to the next quote.
        at += 12;
        std::lock_guard lock(mutex_);
        commands_.push_back(body.substr(at, body.find('"', at) - at));
      }
    });
  }
  ~BindingEvents() {
    // Makes the thread's blocked read return end of stream, so receive() gives an empty string and
    // the loop ends. The descriptor is closed after the join, so its number cannot be reused while
    // the thread still reads from it.
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  // Runs sway commands on a connection of its own; sway's answer.
  static std::string run(const std::string& commands) {
    // The bool just picks the constructor that neither subscribes nor starts a thread, so the next
    // message on this connection is the answer to the command. Type 0 is the IPC's run-command
    // message.
    BindingEvents once(false);
    once.send(0, commands);
    return once.receive();
  }

 private:
  explicit BindingEvents(bool) {
    const char* path = std::getenv("SWAYSOCK");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path ? path : "", sizeof address.sun_path - 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  void send(uint32_t type, const std::string& payload) {
    std::string m = "i3-ipc";
    // The length covers the payload without the 14-byte header (6 of magic, 4 of length, 4 of
    // type, integers in native byte order). The subscription's payload is 11 bytes, which makes a
    // message of 25.
    auto length = static_cast<uint32_t>(payload.size());
    m.append(reinterpret_cast<const char*>(&length), 4);
    m.append(reinterpret_cast<const char*>(&type), 4);
    m += payload;
    EXPECT_EQ(write(fd_, m.data(), m.size()), static_cast<ssize_t>(m.size()));
  }
  bool read_all(char* p, size_t n) {
    while (n > 0) {
      // A stream socket may hand over a message in pieces: 300 bytes can come as 200 and then 100.
      // End of stream and a read error both give false.
      ssize_t r = read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  std::string receive() {
    char header[14];
    if (!read_all(header, sizeof header)) return {};
    uint32_t length;
    // The length follows the 6 bytes of magic; the type after it is not looked at. Callers see an
    // empty string both for a failed read and for an empty body.
    std::memcpy(&length, header + 6, 4);
    std::string body(length, '\0');
    if (!read_all(body.data(), length)) return {};
    return body;
  }

  int fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

}  // namespace sayvel::testing
