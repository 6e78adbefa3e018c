// The macOS back-end run for real, on a Mac only (the hosted workflow):
// the clipboard tools with non-ASCII text, the status item's menu and one turn of the application's
// loop, the wizard's panel built and closed, and the dialog runner ended by its time limit. Each
// test says what it needs of the machine; none waits a guessed time.
#import <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/macos/paste_mac.h"
#include "core/settings/config.h"
#include "macos/app_cocoa.h"
#include "macos/wizard_cocoa.h"
#include "platform/paste.h"
#include "platform/tray.h"
#include "posix/child_posix.h"
#include "posix/dialog_process.h"

namespace sayvel {
namespace {

// The defaults: nothing here reads or writes a settings file of the
// source tree (the wizard, closed, saves nothing on macOS).
config::Settings& test_settings() {
  static config::Settings settings(config::DEFAULTS);
  return settings;
}

// Makes the application's loop, once it runs, stop after one turn: after
// the events already queued and one of ours (`stop:` takes effect when the
// next event has been handled).
void stop_after_one_turn() {
  NSOperationQueue* queue = [NSOperationQueue mainQueue];
  [queue addOperationWithBlock:^{
    [NSApp stop:nil];
    NSEvent* wake = [NSEvent otherEventWithType:NSEventTypeApplicationDefined
                                       location:NSMakePoint(0, 0)
                                  modifierFlags:0
                                      timestamp:0
                                   windowNumber:0
                                        context:nil
                                        subtype:0
                                          data1:0
                                          data2:0];
    [NSApp postEvent:wake atStart:NO];
  }];
}

TEST(MacBackend, ClipboardRoundTripKeepsNonAsciiText) {
  const std::string text = "caf\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\x99";
  ASSERT_TRUE(paste::set_clipboard_text(text));
  auto result = child_posix::run_with_input(paste_mac::PBPASTE, "", {paste_mac::TOOL_LOCALE});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, text);
}

TEST(MacBackend, StatusItemWithItsMenuAndOneTurnOfTheLoop) {
  config::Settings& config = test_settings();
  tray::SayvelTray tray(config);
  auto texts = tray.menu_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Quit");
  // run() makes the status item, shows the menu's icon and runs the loop.
  stop_after_one_turn();
  tray.run();
}

TEST(MacBackend, WizardPanelIsBuiltAndClosed) {
  config::Settings& config = test_settings();
  app_cocoa::ensure_application();
  wizard_cocoa::show_onboarding(config, false);
  NSPanel* panel = nil;
  for (NSWindow* window in [NSApp windows])
    if ([window isKindOfClass:[NSPanel class]] && [window isVisible]) panel = (NSPanel*)window;
  ASSERT_NE(panel, nil) << "no wizard panel on screen";
  [panel close];
  stop_after_one_turn();  // the wizard unregisters on the next turn
  [NSApp run];
  EXPECT_FALSE([panel isVisible]);
}

TEST(MacBackend, DialogRunnerIsEndedByItsTimeLimit) {
  dialog_process::set_dialog_executable(SAYVEL_BINARY_DIR "/sayvel-dialog");
  dialog_process::set_time_limit(std::chrono::milliseconds(3000));
  auto start = std::chrono::steady_clock::now();
  auto reply = dialog_process::run(
      "api_key", R"({"title": "Groq API key", "message": "test", "text": ""})", ".txt");
  EXPECT_EQ(reply.outcome, dialog_process::Outcome::failed) << reply.error;
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  dialog_process::set_time_limit(dialog_process::DIALOG_TIME_LIMIT);
}

}  // namespace
}  // namespace sayvel
