// Saving a setting while another program holds config.json open (a virus
// scanner, a sync client): the replace is refused for as long as the other
// program holds the file, so the save tries again for about a second. A
// holder that lets go within that time costs only the wait; one that does
// not makes the save fail, and the settings command shows the failure in
// place of its confirmation.
//
// The holder is a probe process (this test program started again with
// SAYVEL_TEST_HOLD_FILE set): it opens the file without FILE_SHARE_DELETE,
// as those programs do, signals that it holds it, and lets go after
// SAYVEL_TEST_HOLD_MS.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/settings/config.h"
#include "core/ui/settings_dialogs.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "win_test_support.h"
#include "windows/win32.h"

namespace sayvel {
namespace {

using config::Json;
using namespace testing;

const wchar_t* const HELD_EVENT = L"Local\\SayvelTestConfigHeld";

std::wstring env(const wchar_t* name) {
  wchar_t value[1024] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n ? std::wstring(value, n) : std::wstring();
}

const bool RUN_AS_PROBE = [] {
  const std::wstring path = env(L"SAYVEL_TEST_HOLD_FILE");
  if (path.empty()) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::_Exit(2);
  HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, HELD_EVENT);
  if (held) SetEvent(held);
  Sleep(static_cast<DWORD>(std::stoul(env(L"SAYVEL_TEST_HOLD_MS"))));
  CloseHandle(file);
  std::_Exit(0);
}();

// A probe holding `path` for `hold_ms`; returns once it holds the file.
struct Holder {
  PROCESS_INFORMATION info{};
  Holder(const std::filesystem::path& path, int hold_ms) {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, HELD_EVENT);
    ResetEvent(held);
    SetEnvironmentVariableW(L"SAYVEL_TEST_HOLD_FILE", path.wstring().c_str());
    SetEnvironmentVariableW(L"SAYVEL_TEST_HOLD_MS", std::to_wstring(hold_ms).c_str());
    EXPECT_TRUE(start_self(held, info)) << "probe never held";
    SetEnvironmentVariableW(L"SAYVEL_TEST_HOLD_FILE", nullptr);
    CloseHandle(held);
  }
  ~Holder() {
    WaitForSingleObject(info.hProcess, 30000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
};

// The custom-words command over the real settings writer, its dialog
// answering `answer` and its alerts recorded.
std::vector<std::string> save_words(const std::filesystem::path& file, config::Settings& cfg) {
  std::vector<std::string> alerts;
  settings_dialogs::DialogOps ops;
  ops.multiline = [](const std::string&, const std::string&, const std::string&) {
    return std::optional<std::string>("alpha, beta");
  };
  ops.alert = [&](const std::string& title, const std::string& message, const std::string&) {
    alerts.push_back(title + "|" + message);
  };
  ops.save = [&file](const std::string& key, const Json& value) {
    return config::save_config_key(key, value, file.string());
  };
  settings_dialogs::run_custom_words(Platform::windows, cfg, ops);
  return alerts;
}

TEST(ConfigLockedWin32, HolderThatLetsGoWithinTheRetriesCostsOnlyTheWait) {
  ScratchDir dir;
  const auto file = dir.path() / "config.json";
  write_file(file, "{\"custom_words\": []}");
  config::Settings cfg(Json{{"custom_words", Json::array()}});
  std::vector<std::string> alerts;
  {
    Holder holder(file, 300);
    LogCapture logs;
    alerts = save_words(file, cfg);
    EXPECT_TRUE(logs.contains("Custom words updated: 2 words"));
  }
  EXPECT_EQ(alerts, (std::vector<std::string>{"Saved|2 custom words saved."}));
  EXPECT_NE(read_file(file).find("\"alpha\""), std::string::npos);
  EXPECT_EQ(*cfg.get("custom_words"), Json::array({"alpha", "beta"}));
}

TEST(ConfigLockedWin32, HolderThatKeepsTheFileMakesTheSaveFailVisibly) {
  ScratchDir dir;
  const auto file = dir.path() / "config.json";
  const std::string before = "{\"custom_words\": [\"old\"]}";
  write_file(file, before);
  config::Settings cfg(Json{{"custom_words", Json::array({"old"})}});
  std::vector<std::string> alerts;
  {
    Holder holder(file, 5000);
    LogCapture logs;
    const auto start = std::chrono::steady_clock::now();
    alerts = save_words(file, cfg);
    // It tried for about a second before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    ASSERT_EQ(logs.messages().size(), 1u);
    EXPECT_EQ(logs.messages()[0].rfind("Failed to save config key 'custom_words': cannot rename "
                                       "onto '" +
                                           file.string() + "'",
                                       0),
              0u)
        << logs.messages()[0];
  }
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].rfind("Sayvel|Could not save the setting \u2014 cannot rename onto '", 0), 0u)
      << alerts[0];
  EXPECT_NE(alerts[0].find(". Your earlier settings are unchanged."), std::string::npos);
  EXPECT_EQ(read_file(file), before);
  EXPECT_EQ(*cfg.get("custom_words"), Json::array({"old"}));
}

}  // namespace
}  // namespace sayvel
