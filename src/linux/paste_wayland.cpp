#include "linux/paste_wayland.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/dictation/remote_detect.h"
#include "core/linux/key_routing_x11.h"
#include "linux/clipboard_wayland.h"
#include "linux/connection_wayland.h"
#include "linux/focus_wayland.h"
#include "linux/keys_sway.h"
#include "linux/paste_x11.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace sayvel::paste_wayland {
namespace {

using Clock = std::chrono::steady_clock;

// app_ids of terminals that are not WM_CLASS names on X11.
constexpr std::string_view TERMINAL_APP_IDS[] = {"org.gnome.console", "org.gnome.terminal"};

std::mutex g_paste_mutex;
zwp_virtual_keyboard_v1* g_keyboard = nullptr;
// evdev codes of the chord's keys in the uploaded layout, and the
// modifier masks they set.
uint32_t g_ctrl = KEY_LEFTCTRL, g_shift = KEY_LEFTSHIFT, g_v = KEY_V;
uint32_t g_ctrl_mask = 0, g_shift_mask = 0;
const Clock::time_point g_epoch = Clock::now();

void wait_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The first key whose first level in the first layout is `sym`.
std::optional<uint32_t> key_of(xkb_keymap* keymap, xkb_keysym_t sym) {
  for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap);
       ++code) {
    const xkb_keysym_t* syms = nullptr;
    int n = xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &syms);
    for (int i = 0; i < n; ++i)
      if (syms[i] == sym) return code - 8;  // xkb keycodes are evdev codes + 8
  }
  return std::nullopt;
}

uint32_t now_ms() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_epoch).count());
}

void key(uint32_t code, bool down) {
  zwp_virtual_keyboard_v1_key(
      g_keyboard, now_ms(), code,
      down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void modifiers(uint32_t depressed) {
  zwp_virtual_keyboard_v1_modifiers(g_keyboard, depressed, 0, 0, 0);
}

// Ctrl (and Shift) down, V pressed and released, then up again, with the
// modifier state each step implies (a virtual keyboard's client tells it),
// and the pauses that let the client see a whole chord.
void send_chord(bool with_shift) {
  if (!g_keyboard) throw std::runtime_error("no virtual keyboard to send the paste keystroke");
  // A chord key that is a hotkey (ctrl_l, shift_l) fires our own sway
  // binding: its press is announced, so that key_routing does not take it
  // for the user's. Its release needs none: sway fires a release binding
  // only when no other key went down meanwhile (V did), and a release of
  // a key not held is nothing to key_routing anyway.
  const std::set<int> bound = keys_sway::bound_codes();
  std::vector<key_routing::KeyEvent> ours;
  for (uint32_t code : {g_ctrl, with_shift ? g_shift : g_ctrl, g_v}) {
    const int x11 = static_cast<int>(code) + 8;
    if (bound.count(x11) &&
        std::none_of(ours.begin(), ours.end(), [&](const auto& e) { return e.keycode == x11; }))
      ours.push_back({x11, true});
  }
  if (!ours.empty()) key_routing::expect_synthetic(ours);
  uint32_t mods = g_ctrl_mask;
  key(g_ctrl, true);
  modifiers(mods);
  if (with_shift) {
    mods |= g_shift_mask;
    key(g_shift, true);
    modifiers(mods);
  }
  wayland::flush();
  wait_ms(10);
  key(g_v, true);
  wayland::flush();
  wait_ms(20);
  key(g_v, false);
  wayland::flush();
  wait_ms(10);
  if (with_shift) {
    mods &= ~g_shift_mask;
    key(g_shift, false);
    modifiers(mods);
  }
  key(g_ctrl, false);
  modifiers(0);
  if (!wayland::sync()) throw std::runtime_error("the compositor connection broke");
}

}  // namespace

bool start() {
  const auto& g = wayland::globals();
  const auto& logger = log::get("sayvel.paste");
  if (!g.virtual_keyboard || !g.seat) return false;
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!context) {
    logger.error("Cannot start xkbcommon for the paste keystroke");
    return false;
  }
  // No names: xkbcommon takes XKB_DEFAULT_RULES, _MODEL, _LAYOUT,
  // _VARIANT and _OPTIONS, else its built-in defaults.
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(context);
  if (!keymap) {
    logger.error("The keyboard layout (XKB_DEFAULT_*) cannot be compiled for the paste keystroke");
    return false;
  }
  auto ctrl = key_of(keymap, XKB_KEY_Control_L);
  auto shift = key_of(keymap, XKB_KEY_Shift_L);
  auto v = key_of(keymap, XKB_KEY_v);
  xkb_mod_index_t ctrl_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
  xkb_mod_index_t shift_index = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  xkb_keymap_unref(keymap);
  if (!ctrl || !shift || !v || ctrl_index == XKB_MOD_INVALID || shift_index == XKB_MOD_INVALID ||
      !text) {
    std::free(text);
    logger.error("The keyboard layout has no key for Ctrl+V");
    return false;
  }
  g_ctrl = *ctrl;
  g_shift = *shift;
  g_v = *v;
  g_ctrl_mask = 1u << ctrl_index;
  g_shift_mask = 1u << shift_index;
  const std::size_t size = std::strlen(text) + 1;
  int fd = memfd_create("sayvel-keymap", MFD_CLOEXEC);
  bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
  std::free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    logger.error("Cannot hand the keyboard layout to the compositor");
    return false;
  }
  g_keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.virtual_keyboard, g.seat);
  zwp_virtual_keyboard_v1_keymap(g_keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                 static_cast<uint32_t>(size));
  wayland::flush();
  close(fd);
  return true;
}

bool is_terminal_app(std::string_view app_id) {
  std::string lower = remote_detect::to_lower(app_id);
  return paste_x11::is_terminal_class(app_id, app_id) ||
         std::find(std::begin(TERMINAL_APP_IDS), std::end(TERMINAL_APP_IDS), lower) !=
             std::end(TERMINAL_APP_IDS);
}

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  std::lock_guard turn(g_paste_mutex);
  std::optional<clipboard_wayland::Contents> saved;
  bool saved_ok = true;
  if (restore_clipboard) {
    saved = clipboard_wayland::read_contents(paste_x11::KEPT_TIME_CAP, paste_x11::KEPT_SIZE_CAP);
    saved_ok = !saved || saved->kept;
  }
  const auto id = clipboard_wayland::set_text(text);
  if (!id)
    throw std::runtime_error("the Wayland clipboard could not be taken \u2014 nothing was pasted");
  std::this_thread::sleep_for(std::chrono::duration<double>(paste_x11::SET_WAIT));
  std::optional<focus_wayland::Window> focused;
  if (focus_wayland::available()) {
    focused = focus_wayland::focused();
    if (!focused) return delivery::PasteResult::not_pasted("no window has the keyboard focus");
  }
  // Every read after the chord is taken for the target's: data-control
  // does not say who reads.
  clipboard_wayland::count_reads(*id);
  try {
    send_chord(focused && is_terminal_app(focused->app_id));
  } catch (const std::runtime_error& e) {
    return delivery::PasteResult::not_pasted(e.what());
  }
  if (!restore_clipboard) return delivery::PasteResult::pasted();
  const auto sent = Clock::now();
  const auto wait =
      clipboard_wayland::wait_for_read(*id, paste_x11::seconds_after(sent, paste_x11::READ_LIMIT));
  if (auto outcome = delivery::without_restore(wait == clipboard_wayland::Wait::read,
                                               wait == clipboard_wayland::Wait::taken))
    return *outcome;
  std::this_thread::sleep_until(paste_x11::seconds_after(sent, paste_x11::RESTORE_WAIT));
  // An earlier clipboard that could not be saved is not put back: the
  // dictation stays rather than an empty clipboard. An empty one comes
  // back as an empty text, as on X11.
  if (!saved_ok) return delivery::PasteResult::pasted();
  clipboard_wayland::Contents earlier;
  if (saved)
    earlier = *saved;
  else
    earlier.text = std::string();
  // Read, then another program copied: its copy stays.
  if (!clipboard_wayland::is_current(*id)) return delivery::PasteResult::pasted();
  if (!clipboard_wayland::set_contents(earlier))
    return delivery::PasteResult::restore_failed("the Wayland clipboard could not be taken back");
  return delivery::PasteResult::pasted();
}

}  // namespace sayvel::paste_wayland
