/*
 * Drives the first-launch wizard as a state machine over a fixed screen table, with
 * WizardState.index as the position. A window draws what screen_view() returns, passes the field's
 * text to go_next() or close(), and draws again after a change. A typed key goes to the file first
 * and then into the settings in memory, which screen_view() reads to choose its texts. Once
 * state.closed is set, the navigation calls do nothing.
 */
#include "core/ui/onboarding.h"

#include "core/base/log.h"
#include "core/services/services.h"
#include "core/ui/settings_dialogs.h"
#include "core/ui/ui_text.h"

namespace sayvel::onboarding {

namespace {

const log::Logger& logger() {
  return log::get("sayvel.onboarding");
}

// show_back stays empty in these rows because screen_view() does not read it for Windows.
const std::vector<Screen> WINDOWS_SCREENS = {
    {"welcome", "Welcome to Sayvel",
     "Push-to-talk dictation that works in any app.\n\nHold Right Alt to record, release to paste.",
     "Next", std::nullopt, false, false},
    {"lock_mode", "Lock Mode",
     "Double-tap Right Alt to lock dictation on. Talk hands-free for as long as you need. Tap any "
     "key to stop and paste.",
     "Next", std::nullopt, false, false},
    {"api_key", "Set Up Your API Key",
     "Sayvel uses Groq\u2019s free Whisper API for speech-to-text. You need a Groq API key to get "
     "started.",
     "Next", std::nullopt, true, false},
    {"all_set", "You\u2019re all set!", "Hold Right Alt and start talking.", "Start Using Sayvel",
     std::nullopt, false, true},
};

// Used for every platform other than Windows. Each row sets show_back itself, so the index rule in
// screen_view() applies only to a row that leaves it empty.
const std::vector<Screen> MACOS_SCREENS = {
    {"welcome", "Welcome to Sayvel",
     "Push-to-talk dictation that works in any app.\n\nHold Right Alt to record, release to paste.",
     "Next", false, false, false},
    {"lock_mode", "Lock Mode",
     "Double-tap Right Alt to lock dictation on. Talk hands-free for as long as you need.\n\nTap "
     "any key to stop and paste.",
     "Next", true, false, false},
    {"api_key", "Set Up Your API Key",
     "Sayvel uses Groq's free Whisper API for speech-to-text. You need a Groq API key to get "
     "started.",
     "Next", true, true, false},
    {"all_set", "You're All Set!",
     "Hold Right Alt and start talking. Your words appear as text instantly.", "Start Using Sayvel",
     true, false, true},
};

// The texts for settings the screen tables do not know, in each
// flavour's typography: a key screen when the servers in use take no Groq
// key, and a last screen when the key they need is still missing.
struct Texts {
  const char* key_not_needed;
  const char* missing_title;
  const char* missing_body;
};

const Texts WINDOWS_TEXTS = {
    "Sayvel uses the servers set in your settings for speech-to-text, so you don\u2019t need a "
    "Groq API key. Click Next to go on, or enter a key to keep it for later.",
    "One step left",
    "Sayvel still needs a Groq API key to turn your speech into text. Enter it any time with "
    "\u201cGroq API Key\u2026\u201d in the Sayvel tray menu.",
};

const Texts MACOS_TEXTS = {
    "Sayvel uses the servers set in your settings for speech-to-text, so you don't need a Groq "
    "API key. Click Next to go on, or enter a key to keep it for later.",
    "One Step Left",
    "Sayvel still needs a Groq API key to turn your speech into text. Enter it any time with "
    "\"Groq API Key...\" in the Sayvel tray menu.",
};

const Texts& texts(Platform platform) {
  return platform == Platform::windows ? WINDOWS_TEXTS : MACOS_TEXTS;
}

config::SaveResult save(const SaveFn& fn, const std::string& key, const config::Json& value) {
  return fn ? fn(key, value) : config::save_config_key(key, value);
}

// `nothing` means the entry was blank after trimming. That is no error: the wizard moves on, and a
// key stored earlier is kept.
enum class Stored { nothing, saved, failed };

// Stores a non-blank entry, trimmed; a failed write leaves the settings
// as they were and sets the state's failure text.
Stored store_key(WizardState& state, config::Settings& config, const std::string& entry,
                 const SaveFn& fn) {
  const std::string key = settings_dialogs::trim(entry);
  if (key.empty()) return Stored::nothing;
  // The file is written before the settings in memory change, so a failed write cannot leave a key
  // in use that would be gone at the next start.
  if (auto saved = save(fn, "groq_api_key", key); !saved) {
    state.save_failure = ui_text::save_failed_message(saved.error);
    return Stored::failed;
  }
  config.set("groq_api_key", key);
  return Stored::saved;
}

// Ends the wizard for good: `closed` makes later go_next(), go_back() and close() calls return at
// once, so the completion is logged once per state.
void finish(WizardState& state, config::Settings& config, const SaveFn& fn) {
  save(fn, "onboarding_completed", true);
  config.set("onboarding_completed", true);
  logger().info("Onboarding completed");
  state.finished = true;
  state.closed = true;
}

}  // namespace

const std::vector<Screen>& screens(Platform platform) {
  return platform == Platform::windows ? WINDOWS_SCREENS : MACOS_SCREENS;
}

ScreenView screen_view(const WizardState& state, const config::Settings& config) {
  const auto& list = screens(state.platform);
  // at() throws std::out_of_range for an index past the table, so a caller that sets the index
  // itself must keep it below the table's size.
  const Screen& screen = list.at(state.index);
  ScreenView view;
  view.title = screen.title;
  view.body = screen.body;
  const bool key_needed = services::uses_groq_key(config);
  if (screen.has_key_entry && !key_needed) view.body = texts(state.platform).key_not_needed;
  // The key is looked up at each call, so a key saved on the key screen already counts when the
  // last screen is drawn, and the table's own text is kept.
  if (screen.is_last && key_needed && !config.is_set("groq_api_key")) {
    view.title = texts(state.platform).missing_title;
    view.body = texts(state.platform).missing_body;
  }
  view.next_label = screen.next_label.value_or("Next");
  // The index counts from 0 and the label from 1: index 2 of 4 screens gives "3 / 4".
  view.page_label = std::to_string(state.index + 1) + " / " + std::to_string(list.size());
  // For Windows back_visible keeps its default, false, in line with go_back(), which refuses
  // there.
  if (state.platform != Platform::windows)
    view.back_visible = screen.show_back.value_or(state.index > 0);
  view.key_entry_visible = screen.has_key_entry;
  if (screen.has_key_entry && state.platform != Platform::windows) {
    std::string stored = config.get_string("groq_api_key");
    // With no stored key the prefill stays empty, so text already in the field is not overwritten
    // with an empty string.
    if (!stored.empty()) view.key_prefill = stored;
  }
  return view;
}

bool go_next(WizardState& state, config::Settings& config, const std::string& key_entry,
             const SaveFn& save_fn) {
  if (state.closed) return false;
  const auto& list = screens(state.platform);
  const Screen& screen = list.at(state.index);
  // The key is stored before the index moves, so a failed save returns with the key screen still
  // current and the user can try again.
  if (screen.has_key_entry) {
    switch (store_key(state, config, key_entry, save_fn)) {
      case Stored::failed:
        return false;
      case Stored::saved:
        logger().info(state.platform == Platform::windows ? "Groq API key saved from onboarding"
                                                          : "API key saved from onboarding wizard");
        break;
      case Stored::nothing:
        break;
    }
  }
  // The size test ends the wizard even if no row is marked is_last; without it the index would run
  // past the table and the next at() would throw.
  if (screen.is_last || state.index + 1 >= list.size()) {
    finish(state, config, save_fn);
    return true;
  }
  ++state.index;
  return true;
}

bool go_back(WizardState& state) {
  if (state.closed || state.platform == Platform::windows || state.index == 0) return false;
  --state.index;
  return true;
}

void close(WizardState& state, config::Settings& config, const std::string& key_entry,
           const SaveFn& save_fn) {
  if (state.closed) return;
  if (state.platform == Platform::windows) {
    // Unlike go_next(), this does not look at has_key_entry: whatever the window passes as the
    // entry is stored, from any screen. On failure it returns before finish(), so `closed` stays
    // false and the window remains.
    if (store_key(state, config, key_entry, save_fn) == Stored::failed) return;
    finish(state, config, save_fn);
    return;
  }
  // `finished` stays false and onboarding_completed is not written, which lets the caller tell a
  // dismissed wizard from a completed one. The typed entry is dropped.
  state.closed = true;
}

std::string creating_wizard_line(Platform platform, const std::string& toolkit_note) {
  std::string line = "show_onboarding: creating wizard";
  // The note is ignored outside Windows, and an empty one adds no empty brackets.
  if (platform == Platform::windows && !toolkit_note.empty()) line += " (" + toolkit_note + ")";
  return line;
}

}  // namespace sayvel::onboarding
