// The Windows keyboard hook's decisions, without the Win32 calls: the
// hook's key-name tables, its start-up lines, the handler that turns key
// events into the dispatcher's three entries, and the keystrokes the
// program injects itself: the mask after an Alt or Windows-key hotkey goes
// down (so that its release is no lone press, which would put the focused
// window into menu mode or open the Start menu), and the paste chord
// wrapped so that it reaches the application as exactly Ctrl+V whatever
// modifiers the user holds. The Win32 side (src/windows/keys_win32.cpp,
// paste_win32.cpp) feeds it the hook's events and sends what it returns.
//
// Every injected event carries a marker in its extra information
// (OWN_EVENT_MARK); the hook passes marked events on and never treats them
// as the user's keys.
//
// Threads: the tables are read-only after load. `start` and `log_active`
// run on the thread that starts the listener; `on_key_event` runs on the
// hook's dispatch thread and calls the dispatcher there with the listener's
// mutex held; each lock break runs on a new background thread. MaskState
// and KeyRecord are plain values: the hook thread owns the mask state, and
// the back-end guards the shared key record with its own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/dictation/key_handlers.h"

namespace sayvel::hotkey_win {

// Virtual-key codes (named apart from <windows.h>'s macros).
namespace vk {
inline constexpr int SHIFT_LEFT = 0xA0;
inline constexpr int SHIFT_RIGHT = 0xA1;
inline constexpr int CTRL_LEFT = 0xA2;
inline constexpr int CTRL_RIGHT = 0xA3;
inline constexpr int ALT_LEFT = 0xA4;
inline constexpr int ALT_RIGHT = 0xA5;
inline constexpr int WINDOWS_LEFT = 0x5B;
inline constexpr int WINDOWS_RIGHT = 0x5C;
inline constexpr int F10 = 0x79;
inline constexpr int CONTROL = 0x11;
inline constexpr int V = 0x56;
// Unassigned: its press and release between an Alt or Windows-key press and
// its release make the release no lone press.
inline constexpr int MASK = 0xE8;
}  // namespace vk

// The scan code the hook reports for the left Ctrl that an AltGr keyboard
// layout presses and releases together with right Alt.
inline constexpr int ALTGR_FAKE_CTRL_SCAN = 0x21D;

// Marker of the program's own injected events: the high bits identify the
// program, the low byte says what the event is for.
inline constexpr std::uintptr_t OWN_EVENT_MARK = 0x53415900;
enum class Own : std::uint8_t { chord = 1, mask = 2, repress = 3, correction = 4 };
constexpr std::uintptr_t mark(Own kind) {
  return OWN_EVENT_MARK | std::uintptr_t(kind);
}
bool is_own_event(std::uintptr_t extra);

// Virtual-key code -> the name the hook reports for the key; and back.
extern const std::map<int, std::string> VK_TO_KB_NAME;
extern const std::map<std::string, int> KB_NAME_TO_VK;

// ---- the listener ----

// Forgets which targets are held (their key-ups were lost to the secure
// desktop): the next key-down of each is a press again.
void clear_held();

// Ends every held target as its key-up would ("Hotkey RELEASED: ..." and
// on_release, under the listener's mutex; a press an AltGr chord cancelled
// ends silently), leaving nothing held: for key-ups that went where the
// hook cannot see them (the secure desktop, another desktop, a locked
// session), so that a push-to-talk recording ends when the key did.
void release_held();

// Sets the target names from `hotkey_codes` (a WARNING "No keyboard mapping
// for VK 0x.." for each code without a name), empties the held set and keeps
// the handlers. Returns false, after the ERROR "No valid hotkey mappings
// found", when no code has a name: no hook is to be installed then.
//
// `layout_has_altgr`: the active keyboard layout types characters with
// AltGr, so a right-Alt hotkey is the layout's AltGr: a WARNING at start
// with the advice, and while it is held the key-down of another key (a
// character) cancels that press's recording through `handlers.cancel`
// instead of ending a lock, and its release is not reported; a double tap
// with a character between never locks.
bool start(const std::set<int>& hotkey_codes, KeyHandlers handlers, bool layout_has_altgr = false);

// Whether a keyboard layout types characters with AltGr, from the shift
// states VkKeyScanEx gives for its characters (the high byte: 1 Shift,
// 2 Ctrl, 4 Alt; -1 for a character it cannot type).
bool has_altgr(const std::vector<short>& shift_states);

// Logs "Global keyboard hook active for: {'right alt', 'right ctrl'}" for
// the current target names; the back-end calls it once the hook is in.
void log_active();

// The target names written as a set, as in the line above.
std::string names_as_set(const std::set<std::string>& names);

// One key event of the user, in arrival order. A target key's first
// key-down is a press and its key-up a release, each logged ("Hotkey
// PRESSED: right alt (VK 0xA5)") and passed to the dispatcher under the
// listener's mutex; its repeated key-downs and unmatched key-ups do
// nothing. Every key-down of any other key, auto-repeats and lone
// modifiers included, starts a thread that calls break_lock. A failure of
// a dispatcher entry propagates to the caller, with the held set already
// updated.
// `scan`: the scan code as the hook reports it; AltGr's own left Ctrl
// (ALTGR_FAKE_CTRL_SCAN) is ignored.
void on_key_event(int vk_code, bool down, int scan = 0);

// ---- a hook the system removed ----

// How long input may go unseen by the hooks before the keyboard hook is
// taken for removed (Windows removes a low-level hook that was slow to
// return, LowLevelHooksTimeout, and says nothing).
inline constexpr std::uint32_t HOOK_SILENCE_MS = 2000;

// Whether the keyboard hook is gone: the system saw input (GetLastInputInfo's
// tick) more than HOOK_SILENCE_MS after the last event that either of our
// hooks saw (a mouse hook beside the keyboard one accounts for mouse
// input). Ticks are milliseconds of a wrapping 32-bit clock.
bool hook_removed(std::uint32_t last_input, std::uint32_t last_key_event,
                  std::uint32_t last_mouse_event);

// ---- the mask against a lone Alt or Windows-key press ----

// Whether the mask follows a user's key event: the first key-down of each
// physical press of an Alt or Windows-key hotkey, and every key-down of an
// F10 hotkey (F10 re-arms the menu at each auto-repeat).
class MaskState {
 public:
  explicit MaskState(const std::set<int>& hotkey_codes);
  bool wants_mask(int vk_code, bool down);

 private:
  std::set<int> alt_or_windows_;
  bool f10_ = false;
  std::set<int> down_;
};

// ---- the paste chord under held keys ----

// One injected key event.
struct Stroke {
  int vk;
  int scan;  // 0: the sender looks it up from vk
  bool up;
  bool extended;
  std::uintptr_t extra;
  bool operator==(const Stroke&) const = default;
};

struct HeldKey {
  int vk;
  int scan;  // as the hook reported it (0x21D for AltGr's left Ctrl)
  bool extended;
  bool operator==(const HeldKey&) const = default;
};

// The modifiers the user holds, from the hook's record of the user's own
// (unmarked) events; it never asks the system, whose key state reads a key
// as up after an injected key-up while the finger stays down.
class KeyRecord {
 public:
  void note(int vk_code, int scan, bool extended, bool down);
  std::vector<HeldKey> held() const;
  bool holds(int vk_code) const;
  // Forgets every key; the secure desktop (the lock screen, Ctrl+Alt+Del,
  // a UAC prompt) takes key-ups the hook never sees.
  void clear() { held_.clear(); }
  // Forgets the keys that `is_down` (the system's key state, asked before
  // anything is injected) says are up: their key-up went where the hook
  // could not see it, and a re-press would turn the user's next letter
  // into a shortcut.
  void forget_released(const std::function<bool(int vk_code)>& is_down);

 private:
  std::map<std::pair<int, int>, bool> held_;  // (vk, scan) -> extended
};

bool is_modifier(int vk_code);

// The whole paste as one batch of injected events: key-ups of the held
// modifiers (after a mask when an Alt or Windows key is among them), the
// four events Ctrl down, V down, V up, Ctrl up, then key-downs of the held
// modifiers again (AltGr's left Ctrl excepted: it comes back with right
// Alt) followed by a mask when an Alt or Windows key was pressed again.
// Right Alt, right Ctrl and the Windows keys are sent as extended keys.
std::vector<Stroke> paste_chord(const std::vector<HeldKey>& held, int ctrl_scan, int v_scan);

// The key-up to send when the hook sees the program's own re-press of a
// key that the user has meanwhile let go (else it would stay down for the
// whole desktop); nothing for every other event.
std::optional<Stroke> correction(int vk_code, int scan, bool down, std::uintptr_t extra,
                                 const KeyRecord& record);

}  // namespace sayvel::hotkey_win
