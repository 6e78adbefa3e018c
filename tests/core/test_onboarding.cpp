/*
 * Drives the onboarding wizard without a window. The tests set up a WizardState, hand it with the
 * settings and a save callback to go_next, go_back or close, and then read the state's index and
 * flags, the settings in memory and the saves the callback recorded. What a screen shows comes
 * from screen_view, which is given the state and the settings, so a test may set the index by hand
 * to reach a screen. The index counts from 0: 2 is the key screen and 3 the last one. The platform
 * in the state picks both wording and behaviour.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ui/onboarding.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using config::Json;
using onboarding::WizardState;

// Takes the place of the settings file. Saves that work are listed in the order they came; a
// refused one leaves no entry.
struct Saves {
  std::vector<std::pair<std::string, Json>> list;
  bool fail = false;  // every save fails
  // The callback holds a pointer to this object, so the object has to outlive it. The fail flag is
  // read when a save runs, not when the callback is made.
  onboarding::SaveFn fn() {
    return [this](const std::string& k, const Json& v) -> config::SaveResult {
      if (fail) return {false, "cannot open 'config.json.tmp': Access is denied"};
      list.emplace_back(k, v);
      return {};
    };
  }
};

TEST(Onboarding, ScreenTablesPerFlavour) {
  const auto& mac = onboarding::screens(Platform::linux);
  const auto& win = onboarding::screens(Platform::windows);
  // The size checks stop the test, because mac[3] and win[3] below would read past the end of a
  // shorter table.
  ASSERT_EQ(mac.size(), 4u);
  ASSERT_EQ(win.size(), 4u);
  std::vector<std::string> ids;
  for (const auto& s : mac) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"welcome", "lock_mode", "api_key", "all_set"}));
  EXPECT_EQ(mac[3].title, "You're All Set!");
  EXPECT_EQ(win[3].title, "You\u2019re all set!");
  EXPECT_NE(mac[1].body.find("need.\n\nTap any key"), std::string::npos);
  EXPECT_EQ(win[1].body.find('\n'), std::string::npos);
  EXPECT_NE(win[2].body.find("Groq\u2019s"), std::string::npos);
  EXPECT_NE(mac[2].body.find("Groq's"), std::string::npos);
}

TEST(Onboarding, ViewsAcrossTheFourScreens) {
  config::Settings cfg(Json{{"groq_api_key", "stored-key"}});
  WizardState state{Platform::linux};
  struct Expect {
    std::string page, next;
    bool back, key;
  };
  const Expect expected[] = {{"1 / 4", "Next", false, false},
                             {"2 / 4", "Next", true, false},
                             {"3 / 4", "Next", true, true},
                             {"4 / 4", "Start Using Sayvel", true, false}};
  for (std::size_t i = 0; i < 4; ++i) {
    state.index = i;
    auto view = onboarding::screen_view(state, cfg);
    EXPECT_EQ(view.page_label, expected[i].page);
    EXPECT_EQ(view.next_label, expected[i].next);
    EXPECT_EQ(view.back_visible, expected[i].back);
    EXPECT_EQ(view.key_entry_visible, expected[i].key);
    // With a key stored, the prefill exists just where the entry field does: at index 2 and on
    // none of the other three.
    EXPECT_EQ(view.key_prefill.has_value(), expected[i].key);
  }
  state.index = 2;
  EXPECT_EQ(onboarding::screen_view(state, cfg).key_prefill, "stored-key");
  // Without a stored key the prefill is absent, not an empty string.
  config::Settings empty(Json::object());
  EXPECT_FALSE(onboarding::screen_view(state, empty).key_prefill);
  WizardState win{Platform::windows, 1};
  EXPECT_FALSE(onboarding::screen_view(win, cfg).back_visible);
}

// The key screen and the last screen follow the settings: servers of the
// user's own need no Groq key; without the key they need, the last
// screen says so instead of "all set".
TEST(Onboarding, KeyAndLastScreensFitTheSettings) {
  const Json own_servers{{"stt_url", "http://127.0.0.1:8000/v1/audio/transcriptions"},
                         {"cleanup_url", "http://127.0.0.1:8000/v1/chat/completions"}};
  const Json own_stt_no_cleanup{{"stt_url", "http://127.0.0.1:8000/v1/audio/transcriptions"},
                                {"cleanup_enabled", false}};
  // Transcription has moved, but clean-up has neither a URL of its own nor a switch to off, so it
  // still goes to Groq and needs the key: key_needed is true and all_set false.
  const Json own_stt_groq_cleanup{{"stt_url", "http://127.0.0.1:8000/v1/audio/transcriptions"}};
  const Json no_key = Json::object();
  const Json key{{"groq_api_key", "gsk_stored"}};
  struct Case {
    const char* name;
    Json settings;
    bool key_needed;  // the key screen keeps the table's text
    bool all_set;     // the last screen keeps the table's text
  };
  const Case cases[] = {
      {"own servers", own_servers, false, true},
      {"own transcription, clean-up off", own_stt_no_cleanup, false, true},
      {"own transcription, Groq clean-up, no key", own_stt_groq_cleanup, true, false},
      {"no key", no_key, true, false},
      {"key", key, true, true},
  };
  for (Platform platform : {Platform::linux, Platform::windows}) {
    const auto& table = onboarding::screens(platform);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (platform == Platform::windows ? " (windows)" : ""));
      config::Settings cfg(c.settings);
      WizardState state{platform, 2};
      auto key_screen = onboarding::screen_view(state, cfg);
      EXPECT_EQ(key_screen.title, table[2].title);
      EXPECT_TRUE(key_screen.key_entry_visible);
      if (c.key_needed) {
        EXPECT_EQ(key_screen.body, table[2].body);
      } else {
        EXPECT_NE(key_screen.body.find("need a Groq API key"), std::string::npos);
        EXPECT_NE(key_screen.body.find("Click Next to go on"), std::string::npos);
      }
      state.index = 3;
      auto last = onboarding::screen_view(state, cfg);
      EXPECT_EQ(last.next_label, "Start Using Sayvel");
      if (c.all_set) {
        EXPECT_EQ(last.title, table[3].title);
        EXPECT_EQ(last.body, table[3].body);
      } else {
        EXPECT_EQ(last.title, platform == Platform::windows ? "One step left" : "One Step Left");
        EXPECT_NE(last.body.find("still needs a Groq API key"), std::string::npos);
        // The body names the key command in the platform's own typography: curly quotes and a
        // single ellipsis character on Windows, straight quotes and three dots otherwise.
        EXPECT_NE(last.body.find(platform == Platform::windows ? "\u201cGroq API Key\u2026\u201d"
                                                               : "\"Groq API Key...\""),
                  std::string::npos);
      }
    }
  }
  // Each flavour keeps its own apostrophe.
  config::Settings own(own_servers);
  EXPECT_NE(onboarding::screen_view(WizardState{Platform::windows, 2}, own).body.find("don\u2019t"),
            std::string::npos);
  EXPECT_NE(onboarding::screen_view(WizardState{Platform::macos, 2}, own).body.find("don't"),
            std::string::npos);
}

// A key typed on the key screen makes the last screen "all set".
TEST(Onboarding, AKeyTypedOnTheWayMakesTheLastScreenAllSet) {
  config::Settings cfg(Json::object());
  Saves saves;
  WizardState state{Platform::linux, 2};
  // The save callback just records, so the key that screen_view finds in cfg afterwards was put
  // there by go_next. A refused save would leave the wizard on index 2, hence the ASSERT.
  ASSERT_TRUE(onboarding::go_next(state, cfg, "  gsk_typed  ", saves.fn()));
  EXPECT_EQ(onboarding::screen_view(state, cfg).title, "You're All Set!");
}

TEST(Onboarding, NextThroughToFinishSavesKeyThenCompletion) {
  testing::LogCapture logs;
  config::Settings cfg(Json::object());
  Saves saves;
  WizardState state{Platform::linux};
  EXPECT_TRUE(onboarding::go_next(state, cfg, "ignored off the key screen", saves.fn()));
  EXPECT_TRUE(onboarding::go_next(state, cfg, "", saves.fn()));
  EXPECT_TRUE(onboarding::go_next(state, cfg, "  gsk_typed  ", saves.fn()));
  EXPECT_EQ(state.index, 3u);
  EXPECT_TRUE(onboarding::go_next(state, cfg, "", saves.fn()));
  EXPECT_TRUE(state.finished && state.closed);
  // The key comes first, without the two spaces on either side. Completion is saved by the step
  // off the last screen, and the text passed at index 0 has left no entry.
  EXPECT_EQ(saves.list, (std::vector<std::pair<std::string, Json>>{
                            {"groq_api_key", "gsk_typed"}, {"onboarding_completed", true}}));
  EXPECT_EQ(cfg.get_string("groq_api_key"), "gsk_typed");
  EXPECT_TRUE(cfg.is_set("onboarding_completed"));
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"API key saved from onboarding wizard",
                                                       "Onboarding completed"}));
}

TEST(Onboarding, BlankKeyNeverOverwritesStoredOne) {
  config::Settings cfg(Json{{"groq_api_key", "kept"}});
  Saves saves;
  WizardState state{Platform::linux, 2};
  // The blank text trims to nothing, so there is no key to save, yet the wizard still moves on
  // from 2 to 3.
  onboarding::go_next(state, cfg, " \t ", saves.fn());
  EXPECT_EQ(state.index, 3u);
  EXPECT_TRUE(saves.list.empty());
  EXPECT_EQ(cfg.get_string("groq_api_key"), "kept");
}

TEST(Onboarding, BackSavesNothingAndStopsAtFirstScreen) {
  config::Settings cfg(Json::object());
  WizardState state{Platform::linux, 3};
  // go_back gets neither settings nor a save callback, so it has no means of saving; it moves the
  // index and reports whether it did.
  EXPECT_TRUE(onboarding::go_back(state));
  EXPECT_EQ(state.index, 2u);
  EXPECT_TRUE(onboarding::screen_view(state, cfg).key_entry_visible);
  state.index = 0;
  EXPECT_FALSE(onboarding::go_back(state));
  WizardState win{Platform::windows, 2};
  // On Windows going back is refused from a later screen too, and the index stays 2.
  EXPECT_FALSE(onboarding::go_back(win));
  EXPECT_EQ(win.index, 2u);
}

TEST(Onboarding, CloseLeavesIncompleteOnLinuxButCompletesOnWindows) {
  {
    config::Settings cfg(Json::object());
    Saves saves;
    WizardState state{Platform::linux, 2};
    onboarding::close(state, cfg, "typed-not-confirmed", saves.fn());
    EXPECT_TRUE(state.closed);
    EXPECT_FALSE(state.finished);
    EXPECT_TRUE(saves.list.empty());
    EXPECT_TRUE(onboarding::should_show_onboarding(cfg));
  }
  {
    testing::LogCapture logs;
    config::Settings cfg(Json::object());
    Saves saves;
    WizardState state{Platform::windows, 0};
    // Closing on Windows counts as finishing, even from index 0: the typed text is trimmed and
    // saved first, then the completion flag.
    onboarding::close(state, cfg, " typed ", saves.fn());
    EXPECT_TRUE(state.finished);
    EXPECT_EQ(saves.list, (std::vector<std::pair<std::string, Json>>{
                              {"groq_api_key", "typed"}, {"onboarding_completed", true}}));
    EXPECT_FALSE(onboarding::should_show_onboarding(cfg));
    // This path logs the completion alone; the line about the saved key that go_next writes is
    // absent.
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"Onboarding completed"}));
  }
}

// A key that cannot be saved keeps the wizard on its key screen with the
// failure's text for the alert, on Next (every flavour) and on the Windows
// close; once the save works, Next goes on.
TEST(Onboarding, KeyThatCannotBeSavedKeepsWizardOnKeyScreen) {
  // Built around the reason the callback returns: the wizard puts a lead-in before it and a full
  // stop and a word about the earlier settings after it.
  const std::string text =
      "Could not save the setting \u2014 cannot open 'config.json.tmp': Access is denied. Your "
      "earlier settings are unchanged.";
  for (Platform p : {Platform::windows, Platform::macos, Platform::linux}) {
    testing::LogCapture logs;
    config::Settings cfg(Json::object());
    Saves saves;
    saves.fail = true;
    WizardState state{p, 2};
    EXPECT_FALSE(onboarding::go_next(state, cfg, "gsk_typed", saves.fn()));
    EXPECT_EQ(state.index, 2u);
    EXPECT_FALSE(state.closed);
    EXPECT_EQ(state.save_failure, text);
    // A key that did not reach the file must not stay in the settings in memory, or screen_view
    // would treat it as stored.
    EXPECT_FALSE(cfg.is_set("groq_api_key"));
    EXPECT_TRUE(logs.messages().empty());
    if (p == Platform::windows) {
      // Cleared by hand, so that the text found after close can have come from close alone.
      state.save_failure.reset();
      onboarding::close(state, cfg, "gsk_typed", saves.fn());
      EXPECT_FALSE(state.closed);
      EXPECT_FALSE(state.finished);
      EXPECT_EQ(state.save_failure, text);
    }
    // Cleared again: the empty save_failure checked below shows that a Next that works sets none.
    state.save_failure.reset();
    saves.fail = false;
    EXPECT_TRUE(onboarding::go_next(state, cfg, "gsk_typed", saves.fn()));
    EXPECT_EQ(state.index, 3u);
    EXPECT_FALSE(state.save_failure);
    EXPECT_EQ(cfg.get_string("groq_api_key"), "gsk_typed");
  }
}

TEST(Onboarding, CreatingLineNotesToolkitOnWindowsOnly) {
  EXPECT_EQ(onboarding::creating_wizard_line(Platform::linux, "x"),
            "show_onboarding: creating wizard");
  EXPECT_EQ(onboarding::creating_wizard_line(Platform::windows, "Windows, Win32"),
            "show_onboarding: creating wizard (Windows, Win32)");
}

}  // namespace
}  // namespace sayvel
