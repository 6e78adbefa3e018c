#include "linux/keyboard_ei.h"

#include <libei.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/base/log.h"

namespace sayvel::keyboard_ei {
namespace {

const log::Logger& logger() {
  return log::get("sayvel.paste");
}

constexpr auto KEYBOARD_LIMIT = std::chrono::seconds(10);

// One sender context for the program's life. Every libei call is made
// under `mutex`: the dispatch thread and the paste thread share it.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  ei* context = nullptr;
  ei_device* keyboard = nullptr;
  bool resumed = false;
  bool gone = false;
  std::uint32_t sequence = 0;
  // evdev codes of the chord's keys in the keyboard's keymap.
  std::uint32_t ctrl = KEY_LEFTCTRL, shift = KEY_LEFTSHIFT, v = KEY_V;
};

State& state() {
  static State* s = new State;
  return *s;
}

// The first key whose first level in the first layout is `sym`, as an
// evdev code.
std::optional<std::uint32_t> key_of(xkb_keymap* keymap, xkb_keysym_t sym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (syms[i] == sym) return code - 8;
  }
  return std::nullopt;
}

// The chord's keys from the device's keymap; the evdev defaults when it
// has none (the desktop then reads the codes with its own layout).
void take_keymap(State& s, ei_device* device) {
  ei_keymap* keymap = ei_device_keyboard_get_keymap(device);
  if (!keymap || ei_keymap_get_type(keymap) != EI_KEYMAP_TYPE_XKB) return;
  const std::size_t size = ei_keymap_get_size(keymap);
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, ei_keymap_get_fd(keymap), 0);
  if (text == MAP_FAILED) return;
  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* compiled =
      xkb ? xkb_keymap_new_from_buffer(xkb, static_cast<const char*>(text), size,
                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
          : nullptr;
  munmap(text, size);
  if (compiled) {
    auto ctrl = key_of(compiled, XKB_KEY_Control_L);
    auto shift = key_of(compiled, XKB_KEY_Shift_L);
    auto v = key_of(compiled, XKB_KEY_v);
    if (ctrl && shift && v) {
      s.ctrl = *ctrl;
      s.shift = *shift;
      s.v = *v;
    } else {
      logger().warning(
          "The desktop's keyboard layout has no key for Ctrl+V \u2014 using the "
          "usual key codes");
    }
    xkb_keymap_unref(compiled);
  }
  if (xkb) xkb_context_unref(xkb);
}

// Handles what libei has read; under the mutex.
void handle_events(State& s) {
  while (ei_event* event = ei_get_event(s.context)) {
    switch (ei_event_get_type(event)) {
      case EI_EVENT_SEAT_ADDED:
        ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_KEYBOARD, nullptr);
        break;
      case EI_EVENT_DEVICE_ADDED: {
        ei_device* device = ei_event_get_device(event);
        if (!s.keyboard && ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD)) {
          s.keyboard = ei_device_ref(device);
          take_keymap(s, device);
        }
        break;
      }
      case EI_EVENT_DEVICE_RESUMED:
        if (ei_event_get_device(event) == s.keyboard) s.resumed = true;
        break;
      case EI_EVENT_DEVICE_PAUSED:
        if (ei_event_get_device(event) == s.keyboard) s.resumed = false;
        break;
      case EI_EVENT_DEVICE_REMOVED:
        if (ei_event_get_device(event) == s.keyboard) {
          ei_device_unref(s.keyboard);
          s.keyboard = nullptr;
          s.resumed = false;
        }
        break;
      case EI_EVENT_DISCONNECT:
        if (!s.gone)
          logger().error(
              "The desktop ended the remote keyboard \u2014 Sayvel can no longer type into its "
              "windows");
        s.gone = true;
        break;
      default:
        break;
    }
    ei_event_unref(event);
  }
  s.changed.notify_all();
}

void dispatch_loop() {
  State& s = state();
  int fd;
  {
    std::lock_guard lock(s.mutex);
    fd = ei_get_fd(s.context);
  }
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    std::lock_guard lock(s.mutex);
    ei_dispatch(s.context);
    handle_events(s);
    // A socket that is no more (closed under us) would wake the poll
    // for ever.
    if (r < 0 || s.gone || (p.revents & POLLNVAL)) return;
  }
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void key(State& s, std::uint32_t code, bool down) {
  ei_device_keyboard_key(s.keyboard, code, down);
  ei_device_frame(s.keyboard, ei_now(s.context));
}

}  // namespace

bool start(int fd, std::string* why) {
  State& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.context) {
      close(fd);
      *why = "the remote keyboard is already started";
      return false;
    }
    s.context = ei_new_sender(nullptr);
    if (!s.context) {
      close(fd);
      *why = "libei could not make a sender context";
      return false;
    }
    ei_configure_name(s.context, "Sayvel");
    // libei owns the socket from here, failure included.
    if (int rc = ei_setup_backend_fd(s.context, fd); rc != 0) {
      *why = "libei could not use the portal's socket (error " + std::to_string(-rc) + ")";
      s.gone = true;
      return false;
    }
  }
  std::thread(dispatch_loop).detach();
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, KEYBOARD_LIMIT, [&] { return s.gone || (s.keyboard && s.resumed); });
  if (s.keyboard && s.resumed) return true;
  *why =
      s.gone ? "the desktop closed the remote keyboard" : "the desktop gave no keyboard to type on";
  return false;
}

void send_chord(bool with_shift) {
  State& s = state();
  std::unique_lock lock(s.mutex);
  if (s.gone || !s.keyboard) throw std::runtime_error("the desktop's remote keyboard is gone");
  if (!s.resumed) throw std::runtime_error("the desktop paused the remote keyboard");
  ei_device_start_emulating(s.keyboard, ++s.sequence);
  key(s, s.ctrl, true);
  if (with_shift) key(s, s.shift, true);
  lock.unlock();
  pause_ms(10);
  lock.lock();
  if (s.keyboard) key(s, s.v, true);
  lock.unlock();
  pause_ms(20);
  lock.lock();
  // Whatever happened meanwhile, every key pressed goes up again.
  if (s.keyboard) {
    key(s, s.v, false);
    if (with_shift) key(s, s.shift, false);
    key(s, s.ctrl, false);
    ei_device_stop_emulating(s.keyboard);
  } else {
    throw std::runtime_error("the desktop's remote keyboard went away during the paste");
  }
}

}  // namespace sayvel::keyboard_ei
