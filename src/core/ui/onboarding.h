// The first-launch wizard without its window: the screen table of each
// flavour and the navigation rules (Next, Back, close, what is saved and
// logged). A back-end builds its window, shows `screen_view` and calls
// go_next / go_back / close with the key field's text; it needs to know
// nothing about settings.
//
// Windows: no Back, closing completes the onboarding and keeps a typed key.
// macOS and Linux: Back from screen 2 on, closing writes nothing.
//
// Plain functions on a WizardState owned by the caller, on the caller's
// (the UI) thread. Logs under "sayvel.onboarding"; never logs the key.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/platform_kind.h"
#include "core/settings/config.h"
#include "core/ui/onboarding_gate.h"

namespace sayvel::onboarding {

struct Screen {
  std::string id;  // "welcome", "lock_mode", "api_key", "all_set"
  std::string title;
  std::string body;
  std::optional<std::string> next_label;  // "Next" where absent
  std::optional<bool> show_back;          // macOS: visible from screen 2 on where absent
  bool has_key_entry = false;
  bool is_last = false;
};

// The four screens of the platform's flavour.
const std::vector<Screen>& screens(Platform platform);

// Writes one setting to the file; config::save_config_key when empty.
using SaveFn = std::function<config::SaveResult(const std::string& key, const config::Json& value)>;

struct WizardState {
  Platform platform = current_platform();
  std::size_t index = 0;
  bool finished = false;  // Next on the last screen (or a Windows close)
  bool closed = false;    // the window should go away
  // Set when Next (or a Windows close) could not save the typed key: the
  // text of the alert the window shows (ui_text::save_failed_message).
  // The wizard then stays on its key screen; the window clears this once
  // shown.
  std::optional<std::string> save_failure = std::nullopt;
};

// What the window shows for the current screen: the table's texts, except
// in two cases the table does not know. The key screen says no Groq key is
// needed when the servers in use take none (services::uses_groq_key); the
// last screen says what is still missing, and where to set it, when they
// need the key and none is stored.
struct ScreenView {
  std::string title;
  std::string body;
  std::string next_label;
  std::string page_label;  // "3 / 4"
  bool back_visible = false;
  bool key_entry_visible = false;
  // The text to put into the key field when the screen is shown (macOS
  // and Linux: the stored key each time the key screen shows); nothing
  // leaves the field as it is. Windows fills its entry once, when the
  // window is built, from the stored key.
  std::optional<std::string> key_prefill;
};

ScreenView screen_view(const WizardState& state, const config::Settings& config);

// Next (the button or Return). On the key screen a non-blank entry is
// saved, trimmed; on the last screen the wizard finishes. Returns true
// when the screen changed or the wizard finished; false, with
// `save_failure` set, when the key could not be saved.
bool go_next(WizardState& state, config::Settings& config, const std::string& key_entry,
             const SaveFn& save = {});

// Back: to the screen before, saving nothing. False on the first screen
// or where the flavour has no Back.
bool go_back(WizardState& state);

// The window's close button (and Escape on Windows). On Windows a typed
// key that cannot be saved keeps the wizard open (`save_failure` set).
void close(WizardState& state, config::Settings& config, const std::string& key_entry,
           const SaveFn& save = {});

// The information line logged when the wizard is created: Windows appends
// a note of the platform and the toolkit in brackets.
std::string creating_wizard_line(Platform platform, const std::string& toolkit_note = "");

// The window's constant look (macOS and Linux): sizes, colours, frames.
// Frames are x, y, width, height with the origin at the bottom left.
struct Frame {
  int x, y, width, height;
};
inline constexpr int WIZARD_WIDTH = 520;
inline constexpr int WIZARD_HEIGHT = 420;
inline constexpr Frame TITLE_FRAME{32, 345, 456, 40};
inline constexpr Frame BODY_FRAME{32, 150, 456, 185};
inline constexpr Frame KEY_FIELD_FRAME{32, 130, 456, 28};
inline constexpr Frame GET_KEY_FRAME{32, 95, 140, 28};
inline constexpr Frame BACK_FRAME{32, 32, 110, 34};
inline constexpr Frame NEXT_FRAME{WIZARD_WIDTH - 180 - 32, 32, 180, 34};
inline constexpr Frame PAGE_FRAME{152, 40, 120, 20};
// The top edge of a frame measured from the top of the content area.
constexpr int top_of(const Frame& f) {
  return WIZARD_HEIGHT - f.y - f.height;
}

inline constexpr const char* COLOR_BG = "#0a0a0a";
inline constexpr const char* COLOR_SURFACE = "#111111";
inline constexpr const char* COLOR_ACCENT = "#6366f1";
inline constexpr const char* COLOR_TEXT_PRIMARY = "#f5f5f5";
inline constexpr const char* COLOR_TEXT_MUTED = "#888888";
inline constexpr const char* KEY_PLACEHOLDER = "Paste your Groq API key here";
inline constexpr const char* GET_FREE_KEY = "Get Free Key";
inline constexpr const char* BACK = "Back";

}  // namespace sayvel::onboarding
