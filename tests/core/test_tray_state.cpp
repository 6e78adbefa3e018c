/*
 * Checks the tray's state and menu as plain data, with no tray running. The first tests turn the
 * recording and transcribing flags into a state, a name and a label for each platform. The menu
 * tests then compare the fixed entries by text, enabled flag and action, and the optional entries
 * by which hooks are given. Windows has its own order and spelling in the fixed menu, while macOS
 * and Linux share one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/ui/tray_state.h"
#include "core/ui/ui_text.h"

namespace sayvel {
namespace {

using tray_state::State;

TEST(TrayState, PriorityDiffersOnlyWhenBothFlagsAreUp) {
  struct Case {
    bool recording, transcribing;
    State windows, macos;
  };
  // The last row is the one that tells the platforms apart: with both flags up, Windows shows the
  // new recording and macOS shows the transcription still under way.
  const Case cases[] = {
      {false, false, State::idle, State::idle},
      {true, false, State::recording, State::recording},
      {false, true, State::transcribing, State::transcribing},
      {true, true, State::recording, State::transcribing},
  };
  for (const auto& c : cases) {
    // std::to_string prints a bool as a digit, so a failure in the third row is traced as "01".
    SCOPED_TRACE(std::to_string(c.recording) + std::to_string(c.transcribing));
    EXPECT_EQ(tray_state::compute_state(Platform::windows, c.recording, c.transcribing), c.windows);
    EXPECT_EQ(tray_state::compute_state(Platform::macos, c.recording, c.transcribing), c.macos);
    // Linux has no column of its own because it must agree with macOS in every row.
    EXPECT_EQ(tray_state::compute_state(Platform::linux, c.recording, c.transcribing), c.macos);
  }
}

TEST(TrayState, NamesAndLabels) {
  EXPECT_STREQ(tray_state::state_name(State::idle), "idle");
  EXPECT_STREQ(tray_state::state_name(State::recording), "recording");
  EXPECT_STREQ(tray_state::state_name(State::transcribing), "transcribing");
  EXPECT_STREQ(tray_state::status_label(State::idle), "Ready");
  EXPECT_STREQ(tray_state::status_label(State::recording), "Recording...");
  EXPECT_STREQ(tray_state::status_label(State::transcribing), "Transcribing...");
}

// Flattens a menu to one string per entry. A separator becomes "---" whatever its text holds, so
// order and grouping show up in a plain vector comparison.
std::vector<std::string> texts(Platform platform) {
  std::vector<std::string> out;
  for (const auto& item : ui_text::menu_items(platform))
    out.push_back(item.kind == ui_text::MenuItemKind::separator ? "---" : item.text);
  return out;
}

// Windows opens with the version and uses the single ellipsis character; the other two put the
// version in an "About" entry near the end and write three dots. The two spellings are different
// strings, so a label can't be copied between the lists.
TEST(TrayMenu, NineEntriesInEachFlavour) {
  const std::string v = std::string("Sayvel v") + VERSION;
  EXPECT_EQ(texts(Platform::windows),
            (std::vector<std::string>{v, "Ready", "---", "Groq API Key\u2026", "Custom Words\u2026",
                                      "Custom Prompt\u2026", "---", "Restart", "Quit"}));
  const std::vector<std::string> mac{"Ready",
                                     "---",
                                     "Groq API Key...",
                                     "Custom Words...",
                                     "Custom Prompt...",
                                     "---",
                                     "About " + v,
                                     "Restart",
                                     "Quit"};
  EXPECT_EQ(texts(Platform::macos), mac);
  EXPECT_EQ(texts(Platform::linux), mac);
  // Pins the version itself, so a change of VERSION has to be made here as well.
  EXPECT_EQ(std::string(VERSION), "1.0.2");
}

// An entry is enabled exactly when it is a command; the version, status and separator entries are
// not. Actions are gathered from enabled entries alone, in menu order, so the list also fixes
// which command does what.
TEST(TrayMenu, OnlyCommandsAreEnabledAndCarryActions) {
  using ui_text::MenuAction;
  for (Platform p : {Platform::windows, Platform::linux}) {
    std::vector<MenuAction> actions;
    for (const auto& item : ui_text::menu_items(p)) {
      EXPECT_EQ(item.enabled, item.kind == ui_text::MenuItemKind::command) << item.text;
      if (item.enabled) actions.push_back(item.action);
    }
    EXPECT_EQ(actions, (std::vector<MenuAction>{MenuAction::api_key, MenuAction::custom_words,
                                                MenuAction::custom_prompt, MenuAction::restart,
                                                MenuAction::quit}));
  }
  // The status entry sits at a different index on each platform: first on Linux, second on
  // Windows, where the version comes before it.
  EXPECT_EQ(ui_text::menu_items(Platform::linux)[0].kind, ui_text::MenuItemKind::status);
  EXPECT_EQ(ui_text::menu_items(Platform::windows)[1].kind, ui_text::MenuItemKind::status);
}

// Each optional entry needs all of its hooks; the order is fixed and the
// same on every platform.
TEST(TrayMenu, OptionalEntriesFollowTheirHooks) {
  using H = ui_text::ExtraHooks;
  const std::string recent = "Recent", retry = "Retry Last Dictation", login = "Start at Login";
  struct Case {
    const char* name;
    H hooks;
    std::vector<std::string> shown;
  };
  // The flags are positional: recent, on_recent, retry, login, login's setter. Recent and login
  // each need their pair, while retry needs one flag, so {true, false, true, false, false} shows
  // just the retry entry.
  const Case cases[] = {
      {"none", H{}, {}},
      {"every hook", H{true, true, true, true, true}, {recent, retry, login}},
      {"recent without on_recent", H{true, false, true, false, false}, {retry}},
      {"on_recent without recent", H{false, true, false, false, false}, {}},
      {"login without its setter", H{false, false, false, true, false}, {}},
      {"setter without login", H{false, false, false, false, true}, {}},
      {"recent and login", H{true, true, false, true, true}, {recent, login}},
  };
  auto shown = [](Platform p, const H& hooks) {
    std::vector<std::string> out;
    for (const auto& extra : ui_text::extra_menu_items(p, hooks)) out.push_back(extra.text);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (Platform p : {Platform::windows, Platform::macos, Platform::linux})
      EXPECT_EQ(shown(p, c.hooks), c.shown);
  }
  // The labels go with their kinds.
  using ui_text::ExtraItem;
  // The table above compares texts only; this checks that each text comes with the matching kind,
  // in the same order.
  std::vector<ExtraItem> kinds;
  for (const auto& extra :
       ui_text::extra_menu_items(Platform::linux, H{true, true, true, true, true}))
    kinds.push_back(extra.item);
  EXPECT_EQ(kinds, (std::vector<ExtraItem>{ExtraItem::recent, ExtraItem::retry_last,
                                           ExtraItem::start_at_login}));
}

}  // namespace
}  // namespace sayvel
