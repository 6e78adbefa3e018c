// The macOS run loop over the fake back-end: the event-tap order, the
// permissions asked for up front, the wake handler and the system's
// disabled-tap notices, a dictation through the modifier poller and a
// hotkey through the tap's callback. One test per process: the event-tap thread
// and the poller live for the rest of it.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/run_loop.h"
#include "core/dictation/history.h"
#include "core/macos/permissions_mac.h"
#include "core/macos/tap_event_mac.h"
#include "core/services/http.h"
#include "core/settings/config.h"
#include "fake/fake_backend.h"
#include "support/fake_audio_test.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace sayvel {
namespace {

using namespace std::chrono_literals;

constexpr int ALT_R = 0x3D;
constexpr int CTRL_R = 0x3E;
constexpr int F5 = 0x60;
constexpr std::uint64_t ALT_R_FLAG = 0x40;

class ScriptedService : public http::Connection {
 public:
  http::Response perform(const http::Request& request) override {
    if (request.url.find("/audio/transcriptions") != std::string::npos)
      return {200, R"({"text": "typed by the poller"})"};
    return {200, R"({"choices": [{"message": {"content": "Typed by the poller."}}]})"};
  }
};

class MacRunLoop : public testing::FakeAudioTest {};

TEST_F(MacRunLoop, StartsTheTapThreadThenListensAndDeliversFromPollerAndTap) {
  fake::reset_backend();
  testing::ScratchDir history_folder{"sayvel_mac_history_"};
  history::set_folder(history_folder.path().string());
  http::set_connection_factory([] { return std::make_unique<ScriptedService>(); });
  config::Settings config(config::DEFAULTS);
  config.set("groq_api_key", "gsk_test");
  config.set("sound_on", false);
  testing::LogCapture log;
  auto has = [&log](const std::string& m) { return log.contains(m); };
  // A first launch's microphone: never asked, so asked before any dictation.
  permissions_mac::Status permissions;
  permissions.microphone = permissions_mac::Microphone::not_determined;
  fake::set_permission_status(permissions);

  fake::on_tray_run([&] {
    // Asked before the tray runs, that is before the first key.
    EXPECT_EQ(fake::backend_calls().microphone_requests, 1);
    EXPECT_TRUE(has("Microphone access granted"));

    // Either notice that the system disabled the tap: enabled again in the
    // callback, with a line, without waiting for the watchdog.
    for (int notice :
         {tap_event::EVENT_TAP_DISABLED_BY_TIMEOUT, tap_event::EVENT_TAP_DISABLED_BY_USER_INPUT}) {
      fake::set_taps_enabled_by_system(false);
      int enables = fake::backend_calls().tap_enables;
      fake::tap_callback()({notice, 0, false});
      EXPECT_EQ(fake::backend_calls().tap_enables, enables + 1);
    }
    EXPECT_TRUE(has("Event tap disabled by timeout \u2014 re-enabled"));
    EXPECT_TRUE(has("Event tap disabled by user input \u2014 re-enabled"));

    // A dictation with right Option, seen by the poller through the flags.
    fake::set_modifier_flags(ALT_R_FLAG);
    ASSERT_TRUE(testing::eventually([&] { return has("Hotkey PRESSED (poller, 0x3D)"); }));
    // The poller's thread logs the press before it opens the microphone.
    ASSERT_TRUE(testing::eventually([] { return fake_audio::counts().running_streams == 1; }));
    // Two seconds of audio, as the microphone delivers it.
    for (int step = 0; step < 20; ++step) {
      ASSERT_TRUE(fake_audio::deliver_buffers(5));
      fake_audio::advance(0.1);
    }
    fake::set_modifier_flags(0);
    ASSERT_TRUE(testing::eventually([] { return !fake::backend_calls().pasted.empty(); }));

    // F5 goes through the tap's callback; its auto-repeat does nothing.
    auto callback = fake::tap_callback();
    ASSERT_TRUE(callback);
    callback({tap_event::EVENT_KEY_DOWN, F5, false});
    callback({tap_event::EVENT_KEY_DOWN, F5, true});
    // Two seconds of audio, as the microphone delivers it.
    for (int step = 0; step < 20; ++step) {
      ASSERT_TRUE(fake_audio::deliver_buffers(5));
      fake_audio::advance(0.1);
    }
    callback({tap_event::EVENT_KEY_UP, F5, false});
    ASSERT_TRUE(testing::eventually([] { return fake::backend_calls().pasted.size() == 2; }));

    // After a wake the tap is enabled again.
    fake::set_taps_enabled_by_system(false);
    fake::fire_wake();
  });
  app::_main_macos(config, {ALT_R, CTRL_R, F5}, {ALT_R, CTRL_R});

  EXPECT_EQ(fake::backend_calls().pasted,
            (std::vector<std::string>{"Typed by the poller.", "Typed by the poller."}));
  EXPECT_EQ(fake::backend_calls().permission_checks, 1);
  // Input Monitoring was granted: not asked for.
  EXPECT_EQ(fake::backend_calls().listen_requests, 0);
  auto messages = log.messages();
  auto at = [&messages](const std::string& m) {
    return std::find(messages.begin(), messages.end(), m) - messages.begin();
  };
  const long end = static_cast<long>(messages.size());
  // The split lines, the permissions, then the tap thread's lines, then
  // the main thread's.
  EXPECT_LT(at("Modifier hotkeys via poller: ['ctrl_r', 'alt_r']"),
            at("Permissions: Input Monitoring granted, Accessibility granted, microphone not "
               "determined"));
  EXPECT_LT(at("Permissions: Input Monitoring granted, Accessibility granted, microphone not "
               "determined"),
            at("Event tap created successfully!"));
  EXPECT_LT(at("Modifier hotkeys via callback: []"),
            at("Modifier hotkeys via poller: ['ctrl_r', 'alt_r']"));
  EXPECT_LT(at("Modifier hotkeys via poller: ['ctrl_r', 'alt_r']"),
            at("Event tap created successfully!"));
  EXPECT_LT(at("Event tap created successfully!"), at("Modifier key poller active (20Hz)"));
  EXPECT_LT(at("Modifier key poller active (20Hz)"), at("Background event tap thread running"));
  EXPECT_LT(at("Registered wake-from-sleep handler"),
            at("Listening... hold your hotkey and speak."));
  EXPECT_LT(at("Listening... hold your hotkey and speak."), end);
  EXPECT_EQ(at("Watchdog started (recording timeout + stall detection)"), end);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "Hotkey PRESSED (0x60)"), 1);
  EXPECT_LT(at("Hotkey RELEASED (0x60)"), end);
  EXPECT_LT(at("System woke from sleep \u2014 re-enabling event tap"),
            at("Event tap re-enabled successfully"));
  EXPECT_LT(at("Event tap re-enabled successfully"), end);

  auto calls = fake::backend_calls();
  EXPECT_EQ(calls.taps_created, 1);
  EXPECT_EQ(calls.taps_attached, 1);
  EXPECT_EQ(calls.wake_handlers, 1);
  http::set_connection_factory(nullptr);

  // The event-tap thread and the poller never end: the process ends here
  // the way the program's Quit ends it, before static destructors could
  // run under them.
  std::fflush(stdout);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
}  // namespace sayvel
