// ctest-labels: ui
// The wizard on the test desktop, driven with keys and clicks; what it
// saved is read back from the settings file.
#include <gtest/gtest.h>

#include <thread>

#include "core/settings/config.h"
#include "core/ui/onboarding.h"
#include "core/ui/ui_text.h"
#include "linux/wizard_gtk.h"
#include "support/log_capture.h"
#include "ui_test_support.h"

namespace sayvel {
namespace {

using namespace sayvel::testing;
using namespace sayvel::onboarding;

class Wizard : public ::testing::Test {
 protected:
  void SetUp() override { write_text(project.config(), "{}"); }
  config::Json saved() { return config::Json::parse(read_file(project.config())); }

  // Runs the wizard on this (the main) thread while `drive` acts on it
  // from another; `drive` gets the window's place on the screen.
  void run_wizard(config::Settings& settings, const std::function<void(const Geometry&)>& drive) {
    std::thread driver([&] {
      std::string id = focus_window("Sayvel");
      if (id.empty()) return;
      drive(geometry(id));
    });
    wizard::show_onboarding(settings);
    driver.join();
  }

  ScratchProject project;
};

// The colour inside a frame of the window (origin at the bottom left).
std::string colour_in(const Geometry& g, const Frame& f, int dx = 4, int dy = 4) {
  return pixel(g.x + f.x + dx, g.y + top_of(f) + dy);
}

void click(const Geometry& g, const Frame& f) {
  run("xdotool mousemove " + std::to_string(g.x + f.x + f.width / 2) + " " +
      std::to_string(g.y + top_of(f) + f.height / 2) + " click 1");
}

TEST_F(Wizard, ReturnWalksAllScreensSavesTheKeyAndCompletes) {
  config::Settings settings(config::Json::object());
  testing::LogCapture logs;
  std::vector<std::string> looks;
  run_wizard(settings, [&](const Geometry& g) {
    auto look = [&] {
      // Key field shown (its surface colour) and Back shown (not the background).
      bool field = colour_in(g, KEY_FIELD_FRAME, 6, 14) == COLOR_SURFACE;
      bool back = colour_in(g, BACK_FRAME, 20, 17) != COLOR_BG;
      return std::string(field ? "field" : "-") + "," + (back ? "back" : "-");
    };
    auto expect_look = [&](const std::string& want) {
      wait_until([&] { return look() == want; }, std::chrono::seconds(10));
      looks.push_back(look());
    };
    expect_look("-,-");
    keys("Return");
    expect_look("-,back");
    keys("Return");
    expect_look("field,back");
    type("  gsk_from_wizard ");
    keys("Return");  // the key field has the focus: Return is still Next
    expect_look("-,back");
    keys("Return");  // Start Using Sayvel
  });
  EXPECT_EQ(looks, (std::vector<std::string>{"-,-", "-,back", "field,back", "-,back"}));
  EXPECT_EQ(saved().value("groq_api_key", ""), "gsk_from_wizard");
  EXPECT_EQ(saved().value("onboarding_completed", false), true);
  EXPECT_FALSE(should_show_onboarding(settings));
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"show_onboarding: creating wizard",
                                                       "API key saved from onboarding wizard",
                                                       "Onboarding completed"}));
}

TEST_F(Wizard, KeyScreenRefillsStoredKeyEachTimeAndBackSavesNothing) {
  config::Settings settings(config::Json{{"groq_api_key", "gsk_stored"}});
  project.install_browser_stand_in();
  run_wizard(settings, [&](const Geometry& g) {
    keys("Return Return");    // to the key screen
    click(g, GET_KEY_FRAME);  // the browser opens; the wizard stays on screen 3
    wait_until([&] { return fs::exists(project.browser_log()); });
    click(g, KEY_FIELD_FRAME);
    type("_typed");        // into the pre-filled key
    click(g, BACK_FRAME);  // back to screen 2: nothing saved
    click(g, NEXT_FRAME);  // screen 3 again: the stored key replaces the field
    keys("Return Return");
  });
  EXPECT_EQ(read_file(project.browser_log()), ui_text::keys_url() + "\n");
  EXPECT_EQ(saved().value("groq_api_key", ""), "gsk_stored");
  EXPECT_EQ(saved().value("onboarding_completed", false), true);
}

TEST_F(Wizard, ClosingLeavesOnboardingIncompleteAndDropsTypedKey) {
  config::Settings settings(config::Json::object());
  testing::LogCapture logs;
  run_wizard(settings, [&](const Geometry& g) {
    keys("Return Return");
    type("gsk_unconfirmed");
    // The window manager's close button, at the right end of the frame's
    // title bar above the window.
    run("xdotool mousemove " + std::to_string(g.x + g.width - 8) + " " + std::to_string(g.y - 10) +
        " click 1");
  });
  EXPECT_EQ(read_file(project.config()), "{}");
  EXPECT_TRUE(should_show_onboarding(settings));
  EXPECT_EQ(settings.get_string("groq_api_key"), "");
  EXPECT_EQ(logs.messages(), (std::vector<std::string>{"show_onboarding: creating wizard"}));
}

}  // namespace
}  // namespace sayvel
