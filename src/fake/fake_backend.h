// The fake platform back-end, for tests only: it implements every entry of
// the platform seam (src/platform/*.h), one file per area like the real
// back-ends (session_fake.cpp, keys_fake.cpp, event_tap_fake.cpp, ...), records
// what it was asked to do, and lets a test drive what the platform would
// deliver: key events through the listener's handlers or the tap's
// callback, the modifier flags, the focus, the dialog answers, the tray's
// Quit. It is also the template a new back-end starts from: every entry
// is here with the smallest body that keeps its contract.
//
// Process-wide state behind one mutex; every function may be called from
// any thread. Hooks run outside the mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/dictation/delivery.h"
#include "core/dictation/key_handlers.h"
#include "core/macos/permissions_mac.h"
#include "core/macos/tap_event_mac.h"
#include "core/settings/config.h"
#include "core/ui/settings_dialogs.h"

namespace sayvel::fake {

struct BackendCalls {
  std::vector<std::string> alerts;
  int onboarding_shown = 0;
  int io_inits = 0;
  int permission_checks = 0;
  // keys, event tap
  int listener_starts = 0;
  std::set<int> listened_codes;
  int hotkey_state_clears = 0;
  int taps_created = 0;
  int taps_attached = 0;
  int tap_enables = 0;
  int wake_handlers = 0;
  int listen_requests = 0;      // request_listen_access
  int microphone_requests = 0;  // request_microphone_access
  // delivery, cues, tray, browser, relaunch
  std::vector<std::string> pasted;
  std::vector<std::string> clipboard;  // set_clipboard_text
  std::vector<std::string> cues;
  int tray_runs = 0;
  std::vector<std::string> opened_urls;
  std::vector<std::vector<std::string>> relaunches;
  std::vector<std::string> relaunch_dirs;
  // notify::failure: the text, and whether it updated the one shown.
  std::vector<std::pair<std::string, bool>> notifications;
};

// A copy of what was recorded so far.
BackendCalls backend_calls();
// Forgets the record and every hook and setting below.
void reset_backend();

// ---- session ----
void on_init_io(std::function<void()> action);
void on_show_onboarding(std::function<void(config::Settings&)> action);
// Also called with each alert's message, on the alert's own thread.
void on_show_alert(std::function<void(const std::string&)> action);
// What start_session returns (nothing by default).
void set_session_status(std::optional<int> status);

// ---- keys (the listener) ----
// What start_hotkey_listener returns (true by default).
void set_listener_result(bool ok);
// The handlers the listener was last started with (empty before).
KeyHandlers listener_handlers();

// ---- event tap ----
enum class TapMode {
  ready,    // create_event_tap gives a tap at once
  refused,  // it gives none (no Input Monitoring permission)
  slow,     // it gives a tap after `tap_delay`
};
void set_tap_mode(TapMode mode, std::chrono::milliseconds tap_delay = std::chrono::milliseconds(0));
// The callback of the tap created last (empty before), to deliver events.
tap_event::TapCallback tap_callback();
// Whether the system has the taps enabled; a test may disable them as the
// system does.
void set_taps_enabled_by_system(bool enabled);
void set_modifier_flags(std::uint64_t flags);
void set_seconds_since_key_down(double seconds);
// Calls the registered wake handler (if any) on the calling thread.
void fire_wake();
// What permission_status answers (all granted by default), whether
// request_listen_access then grants Input Monitoring (no by default), and
// the answer request_microphone_access hands over at once (yes).
void set_permission_status(const permissions_mac::Status& status);
void set_listen_granted_on_request(bool granted);
void set_microphone_answer(bool granted);

// ---- focus, paste ----
void set_remote_desktop_focused(bool focused);
// Runs after recording the paste and gives its result; may throw as a
// paste that could not take the clipboard does.
void on_paste(std::function<delivery::PasteResult(const std::string& text, bool restore)> action);

// ---- notifications ----
// What notify::failure answers (true by default: a desktop that shows
// notifications).
void set_notifications_shown(bool shown);

// ---- dialogs ----
void set_dialog_ops(settings_dialogs::DialogOps ops);

// ---- tray ----
// What the tray's run() does; by default it waits until quit_tray().
void on_tray_run(std::function<void()> action);
// Ends a run() that waits (the tray's Quit).
void quit_tray();

}  // namespace sayvel::fake
