#include "linux/paste_x11.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/key_routing_x11.h"
#include "core/remote_detect.h"
#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/focus_x11.h"
#include "platform/paste.h"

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

// Sends the chord: the modifiers down, V down, V up, the modifiers up.
void send_chord(bool with_shift) {
  display::DisplayPtr display = display::open();
  if (!display)
    throw std::runtime_error(
        "cannot open the X display to send the paste keystroke \u2014 the text is on the "
        "clipboard");
  Display* d = display.get();
  int event_base, error_base, major, minor;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
    throw std::runtime_error(
        "the X server has no XTest extension, the paste keystroke cannot be sent \u2014 the "
        "text is on the clipboard");
  KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L);
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  KeyCode v = XKeysymToKeycode(d, XK_v);
  if (ctrl == 0 || v == 0 || (with_shift && shift == 0))
    throw std::runtime_error(
        "the keyboard layout has no key for Ctrl+V \u2014 the text is on the clipboard");

  std::vector<key_routing::KeyEvent> chord;
  chord.push_back({ctrl, true});
  if (with_shift) chord.push_back({shift, true});
  chord.push_back({v, true});
  chord.push_back({v, false});
  if (with_shift) chord.push_back({shift, false});
  chord.push_back({ctrl, false});
  key_routing::expect_synthetic(chord);

  display::ErrorTrap trap(d);
  for (size_t i = 0; i < chord.size(); ++i) {
    XTestFakeKeyEvent(d, chord[i].keycode, chord[i].down ? True : False, CurrentTime);
    XFlush(d);
    // Remote clients that track the modifier state themselves need a
    // moment between the events to see a whole chord.
    if (i + 1 < chord.size()) wait_seconds(chord[i].keycode == v && chord[i].down ? 0.02 : 0.01);
  }
  if (trap.failed())
    throw std::runtime_error(
        "the X server refused the paste keystroke \u2014 the text is on the clipboard");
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

void paste(const std::string& text, bool restore_clipboard) {
  std::lock_guard turn(g_paste_mutex);
  std::string saved;
  if (restore_clipboard) saved = clipboard_x11::read_text().value_or("");
  if (!clipboard_x11::set_text(text))
    throw std::runtime_error("the X clipboard could not be taken \u2014 nothing was pasted");
  wait_seconds(SET_WAIT);
  auto focused = focus_x11::focused_class();
  send_chord(is_terminal_class(focused.instance, focused.class_name));
  if (restore_clipboard) {
    wait_seconds(RESTORE_WAIT);
    if (!clipboard_x11::set_text(saved))
      throw std::runtime_error(
          "the earlier clipboard text could not be put back \u2014 the text was pasted");
  }
}

}  // namespace sayvel::paste_x11

namespace sayvel::paste {

void paste(const std::string& text, bool restore_clipboard) {
  paste_x11::paste(text, restore_clipboard);
}

}  // namespace sayvel::paste
