// Key routing of the X11 keyboard back-end (linux/keys_x11 and the chord
// of linux/paste_x11): everything it decides without asking the X server.
// Pure code in the core, so that it is tested without a display. It turns
// the raw key events of the key thread into the dispatcher's three entries: one press and one
// release per physical press of a hotkey (repeated key-downs of a held key are dropped), and a lock
// break for the key-down of any key that is not a hotkey (a lone Shift included). The events of the
// program's own paste chord, which the server reports like any other, are announced beforehand by
// the paste and ignored once each.
//
// Process-wide state behind one mutex. `on_key_event` runs on the key
// thread and calls `on_press` / `on_release` there, outside the mutex; each
// lock break runs `break_lock` on a new background thread. The other entries
// may be called from any thread and never block for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

#include "core/dictation/key_handlers.h"

namespace sayvel::key_routing {

using Clock = std::chrono::steady_clock;

// How long an announced synthetic event is waited for; one that does not
// arrive in time is forgotten, so that it cannot swallow a real key later.
inline constexpr auto SYNTHETIC_WINDOW = std::chrono::seconds(1);

struct KeyEvent {
  int keycode;
  bool down;
};

enum class Route { ignored, press, release, lock_break, cancel };

// Where the key events come from: every key of the X server (the XInput2
// listener), the paste chord's own included; or the hotkeys alone, from a
// source that never sees the chord (the desktop portal's global
// shortcuts). For the latter nothing announced is kept (it would never
// arrive, and could swallow a hotkey press of the same key) and no key
// counts as held for the chord: the X server's keys are not known, and a
// held hotkey pressed back through XTest would stay down there.
enum class Source { all_keys, hotkeys_only };

// Sets the hotkey set, the handlers and the hotkeys that are the layout's
// AltGr (ISO_Level3_Shift), and forgets every held key and announced
// event. Another key going down while such a hotkey is held makes a
// character, not a dictation: that press's recording is cancelled and its
// release is not reported.
void start(std::set<int> hotkey_codes, KeyHandlers handlers, std::set<int> altgr_codes = {},
           Source source = Source::all_keys);

// The decision for one key event, with the held-set and announcement
// bookkeeping it implies. Calls nothing and logs nothing. For
// Route::cancel, `cancelled` gets the AltGr hotkey whose recording ends.
Route decide(int keycode, bool down, Clock::time_point now = Clock::now(),
             int* cancelled = nullptr);

// `decide`, then the log line and the handler it calls for. A handler that
// throws is logged at ERROR with its trace; the next event is handled as
// usual.
void on_key_event(int keycode, bool down);

// The watchdog's reset: the hotkeys held now are forgotten, so that their
// release reports nothing; the next press is a fresh one.
void clear_hotkey_state();

// The announcements of one expect_synthetic call.
struct Ticket {
  std::uint64_t first = 0;  // ids first..last - 1
  std::uint64_t last = 0;
};

// Announces the events that the program is about to synthesise: each one
// that arrives within SYNTHETIC_WINDOW of `now` is ignored once.
Ticket expect_synthetic(const std::vector<KeyEvent>& events, Clock::time_point now = Clock::now());

// Waits until every event of `ticket` has arrived (or been forgotten at
// the end of its window), at most `limit`. True when they all arrived;
// false when the limit ran out or one was forgotten. Any thread but the
// key thread; blocks.
bool wait_synthetic(const Ticket& ticket, Clock::duration limit);

// The keys held now, as the key events so far tell (the program's own
// announced events left out): each key pressed and not yet released.
std::vector<int> held_keys();
bool is_held(int keycode);

}  // namespace sayvel::key_routing
