// The run loops over the fake back-end: the order in which each flavour
// starts its pieces, and a whole dictation through the listener's
// handlers, the real dispatcher, recorder and pipeline, a scripted HTTP
// service and the fake paste.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/history_menu.h"
#include "app/run_loop.h"
#include "app/tray_actions.h"
#include "core/dictation/history.h"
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

// Answers the transcription and the clean-up requests.
class ScriptedService : public http::Connection {
 public:
  http::Response perform(const http::Request& request) override {
    if (request.url.find("/audio/transcriptions") != std::string::npos)
      return {200, R"({"text": "hello from the run loop"})"};
    return {200, R"({"choices": [{"message": {"content": "Hello from the run loop."}}]})"};
  }
};

class RunLoop : public testing::FakeAudioTest {
 protected:
  void SetUp() override {
    FakeAudioTest::SetUp();
    fake::reset_backend();
    // The history of these dictations goes to a scratch folder, not to the
    // project folder beside a developer's own log.
    history::set_folder(history_folder_.path().string());
    http::set_connection_factory([] { return std::make_unique<ScriptedService>(); });
    config_.replace(config::DEFAULTS);
    config_.set("groq_api_key", "gsk_test");
    config_.set("sound_on", false);
  }
  void TearDown() override {
    http::set_connection_factory(nullptr);
    history::set_folder("");
    fake::reset_backend();
    FakeAudioTest::TearDown();
  }

  // Position of a message among the captured records; -1 when absent.
  long position(const std::string& message) const {
    auto messages = log_.messages();
    auto it = std::find(messages.begin(), messages.end(), message);
    return it == messages.end() ? -1 : it - messages.begin();
  }

  // A held press of the primary hotkey with two seconds of audio.
  static void dictate() {
    auto handlers = fake::listener_handlers();
    handlers.on_press(0xA5);
    // Two seconds of audio, as the microphone delivers it.
    for (int step = 0; step < 20; ++step) {
      ASSERT_TRUE(fake_audio::deliver_buffers(5));
      fake_audio::advance(0.1);
    }
    handlers.on_release(0xA5);
  }

  testing::ScratchDir history_folder_{"sayvel_run_loop_history_"};
  config::Settings config_;
  testing::LogCapture log_;
};

const std::string WATCHDOG_LINE = "Watchdog started (recording timeout + stall detection)";
const std::string LISTENING = "Listening... hold your hotkey and speak.";

TEST_F(RunLoop, WindowsOrderStartsTheListenerAndWatchdogThenListensAndDeliversUntilQuit) {
  fake::on_tray_run([] {
    // The tray runs last: everything before it has been started.
    dictate();
    ASSERT_TRUE(testing::eventually([] { return !fake::backend_calls().pasted.empty(); }));
  });
  app::_main_windows(config_, {0xA5, 0xA3}, {0xA5, 0xA3});

  auto calls = fake::backend_calls();
  EXPECT_EQ(calls.listener_starts, 1);
  EXPECT_EQ(calls.listened_codes, (std::set<int>{0xA5, 0xA3}));
  EXPECT_EQ(calls.tray_runs, 1);
  ASSERT_EQ(calls.pasted.size(), 1u);
  EXPECT_EQ(calls.pasted[0], "Hello from the run loop.");
  // The watchdog announces itself (Windows flavour), then the listening line.
  ASSERT_GE(position(WATCHDOG_LINE), 0);
  EXPECT_LT(position(WATCHDOG_LINE), position(LISTENING));
  auto messages = log_.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), WATCHDOG_LINE), 1);
}

TEST_F(RunLoop, LinuxOrderLogsItsWatchdogLineBeforeListening) {
  fake::on_tray_run([] {});
  app::main_linux(config_, {0xA5}, {});
  EXPECT_EQ(fake::backend_calls().listener_starts, 1);
  ASSERT_GE(position(WATCHDOG_LINE), 0);
  EXPECT_LT(position(WATCHDOG_LINE), position(LISTENING));
}

// Restart and Quit as each flavour's tray runs them: the lines, the
// recorder reset (Windows only), the relaunch of the running executable,
// then the end of the tray's run.
TEST_F(RunLoop, TrayRestartAndQuitFollowTheFlavour) {
  struct Case {
    Platform flavour;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {Platform::windows,
       {"Restart requested from tray menu", "Quit requested from tray menu",
        "Quit requested from tray menu"}},
      {Platform::linux, {"Restarting Sayvel..."}},
  };
  // The lock file Restart deletes lives in a scratch project folder.
  testing::ScratchDir project{"sayvel_run_loop_"};
#ifdef _WIN32
  _putenv_s("SAYVEL_PROJECT_DIR", project.path().string().c_str());
#else
  setenv("SAYVEL_PROJECT_DIR", project.path().c_str(), 1);
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flavour));
    testing::write_file(project.path() / ".sayvel.lock", "1");
    fake::reset_backend();
    log_.clear();
    tray::TrayHooks hooks = app::tray_hooks(c.flavour, config_);
    int resets = 0;
    hooks.reset_recorder = [&resets] { ++resets; };
    hooks.on_action = app::tray_actions(c.flavour, config_, hooks);
    int quits = 0;
    hooks.on_action(ui_text::MenuAction::restart, [&quits] { ++quits; });
    hooks.on_action(ui_text::MenuAction::quit, [&quits] { ++quits; });

    EXPECT_EQ(log_.messages(), c.lines);
    EXPECT_EQ(quits, 2);
    EXPECT_EQ(resets, c.flavour == Platform::windows ? 1 : 0);
    auto calls = fake::backend_calls();
    ASSERT_EQ(calls.relaunches.size(), 1u);
    EXPECT_EQ(calls.relaunches[0], hooks.relaunch_command);
    ASSERT_EQ(hooks.relaunch_command.size(), 1u);
    EXPECT_FALSE(hooks.relaunch_command[0].empty());
    EXPECT_EQ(std::filesystem::exists(project.path() / ".sayvel.lock"),
              c.flavour == Platform::windows);
  }
}

// Numbers its answers, so that each dictation has a text of its own.
class CountingService : public http::Connection {
 public:
  http::Response perform(const http::Request& request) override {
    static std::atomic<int> transcriptions{0};
    if (request.url.find("/audio/transcriptions") != std::string::npos)
      return {200, R"({"text": "dictation )" + std::to_string(++transcriptions) + R"("})"};
    // The clean-up hands the transcript back.
    auto body = config::Json::parse(request.body);
    std::string text = body["messages"].back()["content"].get<std::string>();
    return {200, config::Json({{"choices", {{{"message", {{"content", text}}}}}}}).dump()};
  }
};

// Ten dictations, two of whose pastes fail: all ten are in the history,
// and the two lost texts come back from the tray's "Recent" entries.
TEST_F(RunLoop, HistoryKeepsEveryDictationAndTheTrayRecoversTheFailedPastes) {
  http::set_connection_factory([] { return std::make_unique<CountingService>(); });
  config_.set("history_menu", true);
  int attempts = 0;
  fake::on_paste([&attempts](const std::string&, bool) {
    ++attempts;
    if (attempts == 7 || attempts == 9) throw std::runtime_error("the focused window refused it");
    return delivery::PasteResult::pasted();
  });
  fake::on_tray_run([] {
    for (int i = 1; i <= 10; ++i) {
      dictate();
      ASSERT_TRUE(testing::eventually([i] {
        return history::recent(20).size() == static_cast<std::size_t>(i);
      })) << "dictation "
          << i;
    }
  });
  app::main_linux(config_, {0xA5}, {});

  auto entries = history::recent(20);
  ASSERT_EQ(entries.size(), 10u);
  std::vector<std::string> lost;
  for (const auto& e : entries)
    if (!e.delivered) lost.push_back(e.text);
  ASSERT_EQ(lost.size(), 2u);
  auto messages = log_.messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "The text is kept in the history"), 2);

  tray::TrayHooks hooks = app::tray_hooks(Platform::linux, config_);
  ASSERT_TRUE(hooks.recent_texts && hooks.on_recent && hooks.retry_last);
  auto labels = hooks.recent_texts();
  ASSERT_EQ(labels.size(), 5u);
  for (const auto& text : lost) {
    auto it = std::find(labels.begin(), labels.end(), text);
    ASSERT_NE(it, labels.end()) << text;
    hooks.on_recent(static_cast<std::size_t>(it - labels.begin()));
  }
  ASSERT_TRUE(testing::eventually([] { return fake::backend_calls().clipboard.size() == 2; }));
  EXPECT_EQ(fake::backend_calls().clipboard, lost);
  // The clicks' commands go on to log and confirm; they end before the test.
  ASSERT_TRUE(testing::eventually([this] {
    auto m = log_.messages();
    return std::count(m.begin(), m.end(), "Recent dictation put on the clipboard") == 2;
  }));
}

// With the default settings: a dictation without a key keeps its
// recording and says so on the desktop, Retry comes into the tray's menu,
// and once a key is set it sends the recording, which then goes.
TEST_F(RunLoop, ANoKeyDictationWaitsInTheMenuAndIsSentOnceAKeyIsSet) {
  config_.set("groq_api_key", "");
  fake::on_tray_run([this] {
    dictate();
    // The run's last line, after its notification; and the alert's thread.
    ASSERT_TRUE(testing::eventually([this] {
      for (const auto& m : log_.messages())
        if (m.rfind("Recording kept for a retry: ", 0) == 0) return true;
      return false;
    }));
    ASSERT_TRUE(testing::eventually([] { return fake::backend_calls().alerts.size() == 1; }));
  });
  app::main_linux(config_, {0xA5}, {});
  auto calls = fake::backend_calls();
  EXPECT_TRUE(calls.pasted.empty());
  // (A new notification or an update: the notifier serves the whole
  // process, and an earlier test's failure may be within its 5 s.)
  ASSERT_EQ(calls.notifications.size(), 1u);
  EXPECT_EQ(calls.notifications[0].first, "Groq API key is required for transcription");

  tray::TrayHooks hooks = app::tray_hooks(Platform::linux, config_);
  ASSERT_TRUE(hooks.retry_last && hooks.retry_shown);
  EXPECT_FALSE(hooks.recent_texts);  // the history menu stays off
  EXPECT_TRUE(hooks.retry_shown());
  config_.set("groq_api_key", "gsk_test");
  hooks.retry_last();
  ASSERT_TRUE(testing::eventually([] { return !fake::backend_calls().pasted.empty(); }));
  EXPECT_EQ(fake::backend_calls().pasted.size(), 1u);
  EXPECT_TRUE(testing::eventually([] { return !history::last_audio().has_value(); }));
  EXPECT_FALSE(hooks.retry_shown());
  // The retry's last step: its history entry.
  EXPECT_TRUE(testing::eventually([] {
    for (const auto& e : history::recent(5))
      if (e.delivered) return true;
    return false;
  }));
}

TEST(HistoryMenu, LabelsAreTheNewestTextsCutToFortyCharactersOnOneLine) {
  std::vector<history::Entry> entries(7);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].text = "text " + std::to_string(i);
  entries[1].text = "";  // nothing came back: not shown
  entries[2].text = "line one\nline two";
  entries[3].text = std::string(45, 'x');
  auto labels = app::recent_labels(entries);
  EXPECT_EQ(labels,
            (std::vector<std::string>{"text 0", "line one line two",
                                      std::string(39, 'x') + "\u2026", "text 4", "text 5"}));
}

}  // namespace
}  // namespace sayvel
