#include "core/windows/hotkey_win.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/base/log.h"
#include "core/base/threads.h"
#include "core/settings/config.h"

namespace sayvel::hotkey_win {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.hotkey_win");
}

std::map<int, std::string> make_vk_to_kb_name() {
  std::map<int, std::string> table = {
      {162, "left ctrl"}, {163, "right ctrl"}, {160, "left shift"},  {161, "right shift"},
      {164, "left alt"},  {165, "right alt"},  {91, "left windows"}, {92, "right windows"},
      {20, "caps lock"},  {9, "tab"},          {32, "space"},
  };
  // The function keys have consecutive codes: n = 1 gives 112 for "f1", n = 10 gives 121 (0x79,
  // vk::F10) and n = 20 gives 131.
  for (int n = 1; n <= 20; ++n) table[111 + n] = "f" + std::to_string(n);
  return table;
}

std::map<std::string, int> invert(const std::map<int, std::string>& table) {
  std::map<std::string, int> out;
  for (const auto& [code, name] : table) out[name] = code;
  return out;
}

bool is_alt_or_windows(int vk_code) {
  return vk_code == vk::ALT_LEFT || vk_code == vk::ALT_RIGHT || vk_code == vk::WINDOWS_LEFT ||
         vk_code == vk::WINDOWS_RIGHT;
}

// Keys that Windows tells from their left twins only by the extended flag.
bool needs_extended(int vk_code) {
  return vk_code == vk::CTRL_RIGHT || vk_code == vk::ALT_RIGHT || vk_code == vk::WINDOWS_LEFT ||
         vk_code == vk::WINDOWS_RIGHT;
}

// Guarded by g_mutex. A name in cancelled is also in held, and a name in held is also in targets;
// code that empties one set must keep this true.
struct Listener {
  std::set<std::string> targets;
  std::set<std::string> held;
  KeyHandlers handlers;
  // The target that is the layout's AltGr (right alt), or none; and the
  // held targets whose press a chord has cancelled.
  std::string altgr;
  std::set<std::string> cancelled;
};

std::mutex g_mutex;  // the listener's mutex: held set and dispatcher calls
Listener g_listener;

}  // namespace

const std::map<int, std::string> VK_TO_KB_NAME = make_vk_to_kb_name();
// Must stay below VK_TO_KB_NAME: within one source file such objects are initialized in order of
// definition, and this one is built from the other.
const std::map<std::string, int> KB_NAME_TO_VK = invert(VK_TO_KB_NAME);

bool is_own_event(std::uintptr_t extra) {
  // The low byte must be non-zero, as each Own kind is: 0x53415902 (a mask) is ours, the bare
  // 0x53415900 is not.
  return (extra & ~std::uintptr_t(0xFF)) == OWN_EVENT_MARK && (extra & 0xFF) != 0;
}

std::string names_as_set(const std::set<std::string>& names) {
  std::string out = "{";
  for (const auto& name : names) {
    if (out.size() > 1) out += ", ";
    out += "'" + name + "'";
  }
  return out + "}";
}

bool start(const std::set<int>& hotkey_codes, KeyHandlers handlers, bool layout_has_altgr) {
  std::set<std::string> targets;
  for (int code : hotkey_codes) {
    auto it = VK_TO_KB_NAME.find(code);
    if (it == VK_TO_KB_NAME.end()) {
      logger().warning("No keyboard mapping for VK " + config::hex_keycode(code));
      continue;
    }
    targets.insert(it->second);
  }
  std::lock_guard lock(g_mutex);
  // The whole listener is replaced, even when no target was found, so keys held and handlers given
  // before this call are gone in either case.
  g_listener = Listener{targets, {}, std::move(handlers), {}, {}};
  if (layout_has_altgr && targets.count("right alt")) {
    g_listener.altgr = "right alt";
    logger().warning(
        "The hotkey right alt is AltGr on this keyboard layout: a key typed while it is held "
        "cancels that recording \u2014 choose another hotkey, for instance ctrl_r");
  }
  if (targets.empty()) {
    logger().error("No valid hotkey mappings found");
    return false;
  }
  return true;
}

void log_active() {
  std::set<std::string> targets;
  {
    // Copies the names so that the logging below runs without the mutex.
    std::lock_guard lock(g_mutex);
    targets = g_listener.targets;
  }
  logger().info("Global keyboard hook active for: " + names_as_set(targets));
}

void on_key_event(int vk_code, bool down, int scan) {
  // The left Ctrl that an AltGr layout sends with right Alt is part of
  // the AltGr press, no key of its own.
  if (vk_code == vk::CTRL_LEFT && scan == ALTGR_FAKE_CTRL_SCAN) return;
  auto named = VK_TO_KB_NAME.find(vk_code);
  std::unique_lock lock(g_mutex);
  if (named == VK_TO_KB_NAME.end() || !g_listener.targets.count(named->second)) {
    // A key typed with AltGr held: a character, so that press was no
    // dictation. Its recording is dropped and its release not reported.
    const std::string& altgr = g_listener.altgr;
    // The insert succeeds once per press, so typing several characters with AltGr down calls
    // cancel a single time. The mark stays until the key-up, which consumes it.
    if (down && !altgr.empty() && g_listener.held.count(altgr) &&
        g_listener.cancelled.insert(altgr).second) {
      logger().info("AltGr chord \u2014 the recording is cancelled");
      if (g_listener.handlers.cancel) g_listener.handlers.cancel(KB_NAME_TO_VK.at(altgr));
      return;
    }
    // Copied while the mutex is held, because the new thread runs after it is released and a later
    // start may replace the handlers meanwhile.
    std::function<bool()> break_lock = g_listener.handlers.break_lock;
    lock.unlock();
    if (down && break_lock) {
      threads::start_detached([break_lock] {
        try {
          break_lock();
        } catch (const std::exception& e) {
          logger().error_with_trace(std::string("Lock break error: ") + e.what());
        }
      });
    }
    return;
  }
  const std::string& name = named->second;
  int code = KB_NAME_TO_VK.at(name);
  std::string line = name + " (VK " + config::hex_keycode(code) + ")";
  if (down) {
    if (!g_listener.held.insert(name).second) return;  // auto-repeat
    logger().info("Hotkey PRESSED: " + line);
    if (g_listener.handlers.on_press) g_listener.handlers.on_press(code);
  } else {
    // A key-up with no recorded press, for instance after clear_held, ends here. The next line
    // consumes a cancel mark, so that the following press of the key is reported in full.
    if (!g_listener.held.erase(name)) return;
    if (g_listener.cancelled.erase(name)) return;
    logger().info("Hotkey RELEASED: " + line);
    if (g_listener.handlers.on_release) g_listener.handlers.on_release(code);
  }
}

bool hook_removed(std::uint32_t last_input, std::uint32_t last_key_event,
                  std::uint32_t last_mouse_event) {
  // Differences of wrapping ticks, read as signed: an event newer than the
  // input gives a negative gap.
  auto gap = [last_input](std::uint32_t seen) {
    return static_cast<std::int32_t>(last_input - seen);
  };
  // The smaller gap belongs to the newer of the two hook events. With input at 10000, a key event
  // at 5000 and a mouse event at 9500, the gaps are 5000 and 500, so the keyboard hook is not
  // taken for removed. The subtraction survives the wrap: 0x100 minus 0xFFFFFF00 is 512.
  std::int32_t since = std::min(gap(last_key_event), gap(last_mouse_event));
  return since > static_cast<std::int32_t>(HOOK_SILENCE_MS);
}

bool has_altgr(const std::vector<short>& shift_states) {
  // The -1 test is needed because -1 shifted right still has both bits set and would pass for
  // AltGr. A state of 0x0640 gives 6, Ctrl and Alt together, and counts.
  for (short state : shift_states)
    if (state != -1 && ((state >> 8) & 6) == 6) return true;
  return false;
}

void clear_held() {
  std::lock_guard lock(g_mutex);
  // Both sets go together: a cancel mark left behind would swallow the release of the key's next
  // press.
  g_listener.held.clear();
  g_listener.cancelled.clear();
}

void release_held() {
  std::lock_guard lock(g_mutex);
  std::set<std::string> held;
  held.swap(g_listener.held);
  for (const auto& name : held) {
    if (g_listener.cancelled.erase(name)) continue;
    int code = KB_NAME_TO_VK.at(name);
    logger().info("Hotkey RELEASED: " + name + " (VK " + config::hex_keycode(code) + ")");
    if (g_listener.handlers.on_release) g_listener.handlers.on_release(code);
  }
  g_listener.cancelled.clear();
}

void KeyRecord::forget_released(const std::function<bool(int vk_code)>& is_down) {
  std::erase_if(held_, [&](const auto& entry) { return !is_down(entry.first.first); });
}

MaskState::MaskState(const std::set<int>& hotkey_codes) {
  for (int code : hotkey_codes) {
    if (is_alt_or_windows(code)) alt_or_windows_.insert(code);
    if (code == vk::F10) f10_ = true;
  }
}

bool MaskState::wants_mask(int vk_code, bool down) {
  // F10 is answered before down_ is consulted, so its auto-repeats get the mask too. For the other
  // keys the insert below succeeds only until the key-up erases the code.
  if (vk_code == vk::F10) return f10_ && down;
  if (!alt_or_windows_.count(vk_code)) return false;
  if (!down) {
    down_.erase(vk_code);
    return false;
  }
  return down_.insert(vk_code).second;
}

bool is_modifier(int vk_code) {
  return vk_code == vk::SHIFT_LEFT || vk_code == vk::SHIFT_RIGHT || vk_code == vk::CTRL_LEFT ||
         vk_code == vk::CTRL_RIGHT || is_alt_or_windows(vk_code);
}

// Keyed by code and scan, so AltGr's left Ctrl (0x21D) and the physical left Ctrl are separate
// entries, and releasing one leaves the other held.
void KeyRecord::note(int vk_code, int scan, bool extended, bool down) {
  if (!is_modifier(vk_code)) return;
  if (down)
    held_[{vk_code, scan}] = extended;
  else
    held_.erase({vk_code, scan});
}

std::vector<HeldKey> KeyRecord::held() const {
  std::vector<HeldKey> out;
  for (const auto& [key, extended] : held_) out.push_back({key.first, key.second, extended});
  return out;
}

bool KeyRecord::holds(int vk_code) const {
  for (const auto& [key, extended] : held_)
    if (key.first == vk_code && key.second != ALTGR_FAKE_CTRL_SCAN) return true;
  return false;
}

// With AltGr held, the record has left Ctrl (0x21D) and right Alt. The result is 11 strokes: two
// for the mask, two key-ups, four for Ctrl+V, one key-down of right Alt and two for the closing
// mask. The scan is cut to its low byte, so 0x21D is sent as 0x1D.
std::vector<Stroke> paste_chord(const std::vector<HeldKey>& held, int ctrl_scan, int v_scan) {
  auto stroke = [](const HeldKey& k, bool up, Own kind) {
    return Stroke{k.vk, k.scan & 0xFF, up, k.extended || needs_extended(k.vk), mark(kind)};
  };
  auto add_mask = [](std::vector<Stroke>& out) {
    out.push_back({vk::MASK, 0, false, false, mark(Own::mask)});
    out.push_back({vk::MASK, 0, true, false, mark(Own::mask)});
  };
  std::vector<Stroke> out;
  bool alt_or_windows = false;
  for (const auto& k : held) alt_or_windows = alt_or_windows || is_alt_or_windows(k.vk);
  // Our release of an Alt or Windows key must not be a lone press either.
  if (alt_or_windows) add_mask(out);
  for (const auto& k : held) out.push_back(stroke(k, true, Own::chord));
  out.push_back({vk::CONTROL, ctrl_scan, false, false, mark(Own::chord)});
  out.push_back({vk::V, v_scan, false, false, mark(Own::chord)});
  out.push_back({vk::V, v_scan, true, false, mark(Own::chord)});
  out.push_back({vk::CONTROL, ctrl_scan, true, false, mark(Own::chord)});
  bool repressed_alt_or_windows = false;
  for (const auto& k : held) {
    if (k.vk == vk::CTRL_LEFT && k.scan == ALTGR_FAKE_CTRL_SCAN) continue;
    out.push_back(stroke(k, false, Own::repress));
    repressed_alt_or_windows = repressed_alt_or_windows || is_alt_or_windows(k.vk);
  }
  // The user's own release of the re-pressed key is still to come, and this mask keeps it from
  // ending a lone press.
  if (repressed_alt_or_windows) add_mask(out);
  return out;
}

std::optional<Stroke> correction(int vk_code, int scan, bool down, std::uintptr_t extra,
                                 const KeyRecord& record) {
  // Comparing with the repress mark alone keeps the other injected strokes, this correction
  // included, from causing another one.
  if (!down || extra != mark(Own::repress) || record.holds(vk_code)) return std::nullopt;
  return Stroke{vk_code, scan & 0xFF, true, needs_extended(vk_code), mark(Own::correction)};
}

}  // namespace sayvel::hotkey_win
