#include "linux/paste_x11.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/dictation/remote_detect.h"
#include "core/linux/key_routing_x11.h"
#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/focus_x11.h"

namespace sayvel::paste_x11 {
namespace {

// WM_CLASS strings of terminal emulators, lower case.
const std::vector<std::string> TERMINAL_CLASSES = {
    "gnome-terminal", "gnome-terminal-server",
    "xfce4-terminal", "lxterminal",
    "tilix",          "com.gexperts.tilix",
    "terminator",     "konsole",
    "kitty",          "alacritty",
    "wezterm",        "org.wezfurlong.wezterm",
    "foot",           "footclient",
};

std::mutex g_paste_mutex;

void wait_seconds(double s) {
  std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// How long the key listener is given to report our own events before the
// held keys are decided from its record anyway.
constexpr auto LISTENER_WAIT = std::chrono::milliseconds(500);

struct ModifierMapFree {
  void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};

// The keycodes that act as a modifier now (the server's modifier map):
// Shift, Control and Mod1-Mod5, without the lock keys, which a press
// toggles and a release leaves alone.
std::set<int> modifier_keycodes(Display* d) {
  std::set<int> out;
  std::unique_ptr<XModifierKeymap, ModifierMapFree> map(XGetModifierMapping(d));
  if (!map) return out;
  for (int row = 0; row < 8; ++row) {
    if (row == LockMapIndex) continue;
    for (int i = 0; i < map->max_keypermod; ++i) {
      KeyCode code = map->modifiermap[row * map->max_keypermod + i];
      if (code == 0) continue;
      KeySym sym = XkbKeycodeToKeysym(d, code, 0, 0);
      if (sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Scroll_Lock ||
          sym == XK_Shift_Lock || sym == XK_ISO_Level3_Lock || sym == XK_ISO_Level5_Lock)
        continue;
      out.insert(code);
    }
  }
  return out;
}

// Sends `events` through XTest, announced to the key routing first, with
// the pauses that remote clients tracking the modifier state themselves
// need to see a whole chord. `v` gets the longer pause after its press.
key_routing::Ticket send(Display* d, const std::vector<key_routing::KeyEvent>& events, int v) {
  auto ticket = key_routing::expect_synthetic(events);
  for (size_t i = 0; i < events.size(); ++i) {
    XTestFakeKeyEvent(d, events[i].keycode, events[i].down ? True : False, CurrentTime);
    XFlush(d);
    if (i + 1 < events.size()) wait_seconds(events[i].keycode == v && events[i].down ? 0.02 : 0.01);
  }
  return ticket;
}

// Sends the chord so that the application receives exactly Ctrl+V (or
// Ctrl+Shift+V) whatever keys the user holds meanwhile: the chord's own
// modifiers are pressed (Ctrl first, so that a lone Alt released next
// does not toggle a menu bar), the user's other modifiers released, V
// pressed and released, and the user's modifiers that are still held
// pressed back before our Ctrl goes up. Which of them are still held is
// decided from the key listener's record once our releases have come
// through; a key whose user's release arrives just as we press it back
// gets a corrective release, so that no key is left down for the desktop.
// Every event is announced to the key routing, which thus never takes any
// of them for the user's: the recording of a held hotkey goes on and its
// user's release still ends it.
void send_chord(Display* d, bool with_shift) {
  if (!d) throw std::runtime_error("cannot open the X display to send the paste keystroke");
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
    throw std::runtime_error(
        "the X server has no XTest extension, the paste keystroke cannot be sent");
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  KeyCode v = XKeysymToKeycode(d, XK_v);
  if (ctrl == 0 || v == 0 || (with_shift && shift == 0))
    throw std::runtime_error("the keyboard layout has no key for Ctrl+V");

  // The chord's modifiers, and those of them the user already holds
  // (pressed again they would only repeat, released they would be lost).
  std::vector<int> ours = {ctrl};
  if (with_shift) ours.push_back(shift);
  std::vector<int> to_press, users;
  for (int code : ours)
    if (!key_routing::is_held(code)) to_press.push_back(code);
  const std::set<int> modifiers = modifier_keycodes(d);
  for (int code : key_routing::held_keys())
    if (modifiers.count(code) && std::find(ours.begin(), ours.end(), code) == ours.end())
      users.push_back(code);
  auto pressed_by_us = [&](int code) {
    return std::find(to_press.begin(), to_press.end(), code) != to_press.end();
  };

  display::ErrorTrap trap(d);
  std::vector<key_routing::KeyEvent> chord;
  if (pressed_by_us(ctrl)) chord.push_back({ctrl, true});
  for (int code : users) chord.push_back({code, false});
  if (with_shift && pressed_by_us(shift)) chord.push_back({shift, true});
  chord.push_back({v, true});
  chord.push_back({v, false});
  if (with_shift && pressed_by_us(shift)) chord.push_back({shift, false});
  auto chord_ticket = send(d, chord, v);

  std::vector<int> press_back;
  if (!users.empty()) {
    key_routing::wait_synthetic(chord_ticket, LISTENER_WAIT);
    for (int code : users)
      if (key_routing::is_held(code)) press_back.push_back(code);
  }
  std::vector<key_routing::KeyEvent> after;
  for (int code : press_back) after.push_back({code, true});
  if (pressed_by_us(ctrl)) after.push_back({ctrl, false});
  if (!after.empty()) wait_seconds(0.01);
  auto after_ticket = send(d, after, v);

  if (!press_back.empty()) {
    key_routing::wait_synthetic(after_ticket, LISTENER_WAIT);
    std::vector<key_routing::KeyEvent> corrective;
    for (int code : press_back)
      if (!key_routing::is_held(code)) corrective.push_back({code, false});
    send(d, corrective, v);
  }
  if (trap.failed()) throw std::runtime_error("the X server refused the paste keystroke");
}

}  // namespace

bool is_terminal_class(std::string_view instance, std::string_view class_name) {
  auto listed = [](std::string_view name) {
    std::string lower = remote_detect::to_lower(name);
    return !lower.empty() && std::find(TERMINAL_CLASSES.begin(), TERMINAL_CLASSES.end(), lower) !=
                                 TERMINAL_CLASSES.end();
  };
  return listed(instance) || listed(class_name);
}

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard turn(g_paste_mutex);
  // An empty clipboard comes back as an empty text, as before.
  clipboard_x11::Contents saved;
  if (restore_clipboard) {
    focus_x11::Connection c;
    saved = clipboard_x11::read_contents(c.get(), KEPT_TIME_CAP, KEPT_SIZE_CAP).value_or(saved);
  }
  const auto setting = clipboard_x11::set_text_marked(text);
  if (!setting)
    throw std::runtime_error("the X clipboard could not be taken \u2014 nothing was pasted");
  wait_seconds(SET_WAIT);
  std::optional<std::uint64_t> target;
  std::set<std::uint64_t> before_chord;
  {
    focus_x11::Connection c;
    Display* d = c.get();
    if (d && !focus_x11::has_focused_window(d))
      return delivery::PasteResult::not_pasted("no window has the keyboard focus");
    auto focused = d ? focus_x11::focused_class(d) : focus_x11::WindowClass{};
    // The target is the focused window's client; whoever read before the
    // chord is a monitor (a clipboard history fetching at the owner
    // change), since the target reads only once it has its Ctrl+V.
    if (auto window = d ? focus_x11::focused_client_window(d) : std::nullopt)
      target = clipboard_x11::client_of(*window);
    before_chord = clipboard_x11::readers(*setting);
    try {
      send_chord(d, is_terminal_class(focused.instance, focused.class_name));
    } catch (const std::runtime_error& e) {
      return delivery::PasteResult::not_pasted(e.what());
    }
  }
  if (!restore_clipboard) return delivery::PasteResult::pasted();
  const auto sent = Clock::now();
  const auto wait = clipboard_x11::wait_for_target(*setting, before_chord, target,
                                                   seconds_after(sent, READ_LIMIT));
  if (auto outcome = delivery::without_restore(wait == clipboard_x11::Wait::read,
                                               wait == clipboard_x11::Wait::taken))
    return *outcome;
  std::this_thread::sleep_until(seconds_after(sent, RESTORE_WAIT));
  // An earlier clipboard that could not be saved is not put back: the
  // dictation stays rather than an empty clipboard.
  if (!saved.kept) return delivery::PasteResult::pasted();
  switch (clipboard_x11::restore_over(*setting, saved)) {
    case clipboard_x11::Restore::done:
    case clipboard_x11::Restore::taken:  // read, then another program copied: its copy stays
      return delivery::PasteResult::pasted();
    case clipboard_x11::Restore::failed:
      break;
  }
  return delivery::PasteResult::restore_failed("the X clipboard could not be taken back");
}

}  // namespace sayvel::paste_x11
