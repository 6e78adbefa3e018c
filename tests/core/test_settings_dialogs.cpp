/*
 * Runs the API key, custom words and custom prompt commands with scripted dialogs and checks what
 * they show, store and log. A test fills in the answers of a Recorder, passes its ops() to a
 * command together with a config::Settings, and then compares the recorded dialogs and saves with
 * the settings that are left. The functions returned by ops() write back into that Recorder, so it
 * has to outlive the command. The helpers for masking keys, splitting words and wording messages
 * are called directly. Where the platforms differ, the expected text is chosen per flavour.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ui/settings_dialogs.h"
#include "core/ui/ui_text.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using config::Json;
using settings_dialogs::DialogOps;
using settings_dialogs::PromptAnswer;

// A long key keeps its first eight and last four characters. Twelve characters are therefore shown
// whole, since the cut would hide nothing, and thirteen is the first length to be shortened. A key
// of blanks is returned as it is, but key_present does not count it as a key.
TEST(SettingsDialogs, MaskKeepsShortKeysWholeAndCutsLongOnes) {
  EXPECT_EQ(settings_dialogs::mask_key("abcdefghijkl"), "abcdefghijkl");      // 12
  EXPECT_EQ(settings_dialogs::mask_key("abcdefghijklm"), "abcdefgh...jklm");  // 13
  EXPECT_EQ(settings_dialogs::mask_key("gsk_0123456789abcdefWXYZ"), "gsk_0123...WXYZ");
  EXPECT_EQ(settings_dialogs::mask_key("  "), "  ");
  EXPECT_FALSE(settings_dialogs::key_present(" \t\n"));
  EXPECT_TRUE(settings_dialogs::key_present(" k "));
}

// Only commas separate words. Each piece is trimmed and empty pieces are dropped, so the first
// text splits into five pieces and leaves three words. Line breaks inside a piece, the order and
// repeated words are all kept.
TEST(SettingsDialogs, CustomWordsSplitAndJoin) {
  EXPECT_EQ(settings_dialogs::split_custom_words("  alpha , beta,,  gamma ,  "),
            (std::vector<std::string>{"alpha", "beta", "gamma"}));
  EXPECT_EQ(settings_dialogs::split_custom_words("one\ntwo\nthree"),
            (std::vector<std::string>{"one\ntwo\nthree"}));
  EXPECT_EQ(settings_dialogs::split_custom_words("b, a, b"),
            (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(settings_dialogs::split_custom_words(" , ,").empty());
  EXPECT_EQ(settings_dialogs::join_custom_words(Json::array({"Kubernetes", "Sayvel"})),
            "Kubernetes, Sayvel");
  EXPECT_EQ(settings_dialogs::join_custom_words(Json::array()), "");
}

// Records what a command asked for and wrote.
struct Recorder {
  // Holds only the saves that succeeded, in order; a refused one leaves no trace here.
  std::vector<std::pair<std::string, Json>> saved;
  std::vector<std::string> shown;  // "kind|title|message|extra"
  std::vector<std::string> browser;
  // No value means that the user cancelled, while an empty text is an answer. The custom words
  // command treats the two differently.
  std::optional<std::string> text_answer;
  std::optional<PromptAnswer> prompt_answer;
  bool ok_answer = false;
  std::string seen_initial;
  bool seen_enabled = false;
  std::string fail_key;  // a save of this key fails

  DialogOps ops() {
    DialogOps o;
    o.save = [this](const std::string& k, const Json& v) -> config::SaveResult {
      // Returns before recording and carries the error text that the failure alert has to repeat.
      if (fail_key == k) return {false, "cannot rename onto 'config.json': Access is denied"};
      saved.emplace_back(k, v);
      // A default result counts as success, so the command goes on to its confirmation.
      return {};
    };
    o.alert = [this](const std::string& t, const std::string& m, const std::string& b) {
      shown.push_back("alert|" + t + "|" + m + "|" + b);
    };
    o.notify = [this](const std::string& t, const std::string& s, const std::string& m) {
      // The second argument is written last, so that the message is in third place for every kind
      // of entry.
      shown.push_back("notify|" + t + "|" + m + "|" + s);
    };
    o.open_browser = [this](const std::string& url) { browser.push_back(url); };
    // Unlike the other dialogs, this one adds nothing to shown. It leaves only the current key it
    // was given, in seen_initial.
    o.api_key_dialog = [this](const std::string& current) {
      seen_initial = current;
      return text_answer;
    };
    o.ask_ok_cancel = [this](const std::string& t, const std::string& m) {
      shown.push_back("okcancel|" + t + "|" + m + "|");
      return ok_answer;
    };
    o.ask_string = [this](const std::string& t, const std::string& m, const std::string&) {
      shown.push_back("ask|" + t + "|" + m + "|");
      return text_answer;
    };
    o.multiline = [this](const std::string& t, const std::string& m, const std::string& initial) {
      shown.push_back("multiline|" + t + "|" + m + "|");
      seen_initial = initial;
      return text_answer;
    };
    o.with_toggle = [this](const std::string& t, const std::string& m, const std::string& initial,
                           bool enabled) {
      shown.push_back("toggle|" + t + "|" + m + "|");
      seen_initial = initial;
      seen_enabled = enabled;
      return prompt_answer;
    };
    return o;
  }
};

// The answer has blanks around it, and both the settings and the save must hold the trimmed key.
// Comparing the complete list of log lines, instead of looking for one, is what shows that the key
// was not logged.
TEST(SettingsDialogs, ApiKeyStoresTrimmedKeyAndNotifiesWithoutLoggingIt) {
  testing::LogCapture logs;
  config::Settings cfg(Json{{"groq_api_key", "old"}});
  Recorder r;
  r.text_answer = "  gsk_newkey123  ";
  settings_dialogs::run_api_key(Platform::linux, cfg, r.ops());
  EXPECT_EQ(r.seen_initial, "old");
  EXPECT_EQ(cfg.get_string("groq_api_key"), "gsk_newkey123");
  ASSERT_EQ(r.saved.size(), 1u);
  EXPECT_EQ(r.saved[0].first, "groq_api_key");
  EXPECT_EQ(r.saved[0].second, "gsk_newkey123");
  EXPECT_EQ(r.shown, (std::vector<std::string>{"notify|Sayvel|API key saved!|"}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"INFO Groq API key updated"}));
}

TEST(SettingsDialogs, ApiKeyCancelOrBlankChangesNothing) {
  // Cancelling and answering with blanks must look the same from outside: the key stays, and
  // nothing is saved, shown or logged.
  for (std::optional<std::string> answer :
       {std::optional<std::string>{}, std::optional<std::string>{"   "}}) {
    testing::LogCapture logs;
    config::Settings cfg(Json{{"groq_api_key", "keep"}});
    Recorder r;
    r.text_answer = answer;
    settings_dialogs::run_api_key(Platform::macos, cfg, r.ops());
    EXPECT_EQ(cfg.get_string("groq_api_key"), "keep");
    EXPECT_TRUE(r.saved.empty());
    EXPECT_TRUE(r.shown.empty());
    EXPECT_TRUE(logs.records().empty());
  }
}

TEST(SettingsDialogs, ApiKeyWindowsAsksBrowserQuestionOnlyWithoutKey) {
  // A key of blanks counts as no key, so the browser question comes first. No text answer is set,
  // so the key dialog that follows is cancelled and the list ends at two entries.
  config::Settings cfg(Json{{"groq_api_key", "  "}});
  Recorder r;
  r.ok_answer = false;  // Cancel still leads to the key dialog
  settings_dialogs::run_api_key(Platform::windows, cfg, r.ops());
  ASSERT_EQ(r.shown.size(), 2u);
  EXPECT_EQ(r.shown[0], "okcancel|Groq API Key|Open browser to get a free Groq API key?|");
  // A search that may only match at position 0 is a test of the beginning; the rest of the message
  // is left open here.
  EXPECT_EQ(
      r.shown[1].rfind("ask|Groq API Key|You need a Groq API key to use Sayvel.\n\nClick OK", 0),
      0u);
  EXPECT_TRUE(r.browser.empty());

  // With a key present the browser question is left out, and the message shows the key masked: of
  // its twenty characters only the first eight and last four appear.
  config::Settings with_key(Json{{"groq_api_key", "gsk_abcdefghijklmnop"}});
  Recorder r2;
  r2.text_answer = "new";
  settings_dialogs::run_api_key(Platform::windows, with_key, r2.ops());
  EXPECT_EQ(r2.shown, (std::vector<std::string>{
                          "ask|Groq API Key|Current key: gsk_abcd...mnop\n\nPaste a new key to "
                          "replace it, or cancel.|",
                          "alert|Sayvel|API key saved!|OK"}));
}

TEST(SettingsDialogs, ApiKeyMessagesPerFlavour) {
  EXPECT_EQ(ui_text::api_key_message(Platform::linux, false, ""),
            "You need a Groq API key to use Sayvel.\n\nClick \"Get Free Key\" to sign up (takes 30 "
            "seconds, no credit card), then paste your key below.");
  EXPECT_EQ(ui_text::api_key_message(Platform::windows, false, ""),
            "You need a Groq API key to use Sayvel.\n\nClick OK, then paste your key. If you don't "
            "have one, cancel and visit " +
                ui_text::keys_console_address() + " to get a free key.");
  // The address in the Windows message is there to be read and typed, so it has no scheme. The one
  // that is opened is the full address of the keys page.
  EXPECT_EQ(ui_text::keys_console_address().find("://"), std::string::npos);
  EXPECT_EQ(ui_text::keys_url().substr(ui_text::keys_url().size() - 5), "/keys");
}

TEST(SettingsDialogs, CustomWordsPrefillSplitStoreAndConfirmPerFlavour) {
  struct Case {
    Platform platform;
    std::string confirmation;
    std::string message_tail;
  };
  // The expected message tails end in a bar because the Recorder closes a multiline entry with an
  // empty fourth part.
  for (const Case& c : {Case{Platform::linux, "alert|Saved!|3 custom words saved.|Got it",
                             "These help Whisper recognise domain-specific terms.|"},
                        Case{Platform::windows, "alert|Saved|3 custom words saved.|OK",
                             "These help the transcriber recognise domain-specific terms.|"}}) {
    testing::LogCapture logs;
    config::Settings cfg(Json{{"custom_words", Json::array({"a", "b"})}});
    Recorder r;
    // Splits into five pieces, two of them blank, so three words are stored and both the
    // confirmation and the log line say 3.
    r.text_answer = " x ,, y ,z,  ";
    settings_dialogs::run_custom_words(c.platform, cfg, r.ops());
    EXPECT_EQ(r.seen_initial, "a, b");
    ASSERT_EQ(r.shown.size(), 2u);
    EXPECT_EQ(r.shown[0],
              "multiline|Custom Words|Enter custom words (comma-separated).\n" + c.message_tail);
    EXPECT_EQ(r.shown[1], c.confirmation);
    EXPECT_EQ(*cfg.get("custom_words"), Json::array({"x", "y", "z"}));
    ASSERT_EQ(r.saved.size(), 1u);
    EXPECT_EQ(r.saved[0].second, Json::array({"x", "y", "z"}));
    EXPECT_TRUE(logs.contains("Custom words updated: 3 words"));
  }
}

// The same Recorder serves both runs. Its text answer is unset in the first, which is a cancel,
// and empty in the second, which clears the list and is confirmed with a count of 0.
TEST(SettingsDialogs, CustomWordsEmptyAnswerStoresEmptyListCancelStoresNothing) {
  config::Settings cfg(Json{{"custom_words", Json::array({"a"})}});
  Recorder r;
  settings_dialogs::run_custom_words(Platform::linux, cfg, r.ops());  // cancelled
  EXPECT_TRUE(r.saved.empty());
  r.text_answer = "";
  settings_dialogs::run_custom_words(Platform::linux, cfg, r.ops());
  EXPECT_EQ(*cfg.get("custom_words"), Json::array());
  EXPECT_EQ(r.shown.back(), "alert|Saved!|0 custom words saved.|Got it");
}

// The prompt is saved before its switch, each as a save of its own. The new switch value also
// chooses the wording of the log line and the confirmation, so false gives "disabled".
TEST(SettingsDialogs, CustomPromptTrimsOnLinuxKeepsOnWindowsAndSavesInOrder) {
  for (Platform p : {Platform::linux, Platform::windows}) {
    testing::LogCapture logs;
    config::Settings cfg(Json{{"custom_prompt", "old prompt"}, {"custom_prompt_enabled", true}});
    Recorder r;
    r.prompt_answer = PromptAnswer{"\n\n  Be terse.\n\n", false};
    settings_dialogs::run_custom_prompt(p, cfg, r.ops());
    EXPECT_EQ(r.seen_initial, "old prompt");
    EXPECT_TRUE(r.seen_enabled);
    // Trimming takes the two leading spaces as well as the line breaks; Windows stores the text
    // exactly as it was entered.
    const std::string stored = p == Platform::windows ? "\n\n  Be terse.\n\n" : "Be terse.";
    ASSERT_EQ(r.saved.size(), 2u);
    EXPECT_EQ(r.saved[0], (std::pair<std::string, Json>{"custom_prompt", stored}));
    EXPECT_EQ(r.saved[1], (std::pair<std::string, Json>{"custom_prompt_enabled", false}));
    EXPECT_EQ(cfg.get_string("custom_prompt"), stored);
    EXPECT_EQ(*cfg.get("custom_prompt_enabled"), false);
    EXPECT_TRUE(logs.contains("Custom prompt updated (disabled)"));
    EXPECT_EQ(r.shown.back(), p == Platform::windows ? "alert|Sayvel|Custom prompt disabled!|OK"
                                                     : "notify|Sayvel|Custom prompt disabled!|");
  }
}

// A save that did not happen is never confirmed: every command shows the
// failure in place of its confirmation, on every flavour, and leaves the
// shared settings as they were.
TEST(SettingsDialogs, FailedSaveShowsFailureInsteadOfConfirmationAndKeepsSettings) {
  // The middle part is the error that the Recorder returns for a refused save, so the alert must
  // pass on the reason it was given.
  const std::string failure =
      "alert|Sayvel|Could not save the setting \u2014 cannot rename onto 'config.json': Access is "
      "denied. Your earlier settings are unchanged.|OK";
  const Json before = {{"groq_api_key", "old"},
                       {"custom_words", Json::array({"a"})},
                       {"custom_prompt", "old prompt"},
                       {"custom_prompt_enabled", true}};
  // The commands share one signature, so a row can name the command to run next to the key whose
  // save is refused. The prompt command has two rows because either of its two saves can fail.
  struct Case {
    std::string name;
    std::string fail_key;
    std::function<void(Platform, config::Settings&, const DialogOps&)> run;
    std::string kept_log;  // the command's own line, which must not appear
  };
  const std::vector<Case> cases = {
      {"api key", "groq_api_key", settings_dialogs::run_api_key, "Groq API key updated"},
      {"words", "custom_words", settings_dialogs::run_custom_words, "Custom words updated"},
      {"prompt", "custom_prompt", settings_dialogs::run_custom_prompt, "Custom prompt updated"},
      {"prompt's switch", "custom_prompt_enabled", settings_dialogs::run_custom_prompt,
       "Custom prompt updated"},
  };
  for (const Case& c : cases) {
    for (Platform p : {Platform::windows, Platform::macos, Platform::linux}) {
      SCOPED_TRACE(c.name + " " + std::to_string(static_cast<int>(p)));
      testing::LogCapture logs;
      config::Settings cfg(before);
      Recorder r;
      r.fail_key = c.fail_key;
      r.ok_answer = false;
      // One text serves two commands: the API key command takes it as a single key, and the custom
      // words command splits it into two words. Both differ from the values before, so a change
      // that slipped through would show.
      r.text_answer = "gsk_new, word";
      r.prompt_answer = PromptAnswer{"new prompt", false};
      c.run(p, cfg, r.ops());
      ASSERT_FALSE(r.shown.empty());
      EXPECT_EQ(r.shown.back(), failure);
      // Goes through every earlier setting, not just the one whose save failed, so a half-applied
      // change is caught as well.
      for (const auto& [name, value] : before.items()) EXPECT_EQ(*cfg.get(name), value) << name;
      EXPECT_FALSE(logs.contains(c.kept_log));
      if (c.fail_key == "custom_prompt_enabled") {
        // The prompt had reached the file: the earlier one is put back.
        ASSERT_EQ(r.saved.size(), 2u);
        // The first entry is the new prompt. The refused switch is not recorded, which makes the
        // restored prompt the second entry.
        EXPECT_EQ(r.saved[1], (std::pair<std::string, Json>{"custom_prompt", "old prompt"}));
      }
    }
  }
}

}  // namespace
}  // namespace sayvel
