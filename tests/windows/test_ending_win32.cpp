// The whole program (sayvel.exe) ended from its console under wine: Ctrl+C
// and Ctrl+Break end it as Quit does, with one log line naming the cause
// and status 0. The program is started with Ctrl+C ignored, as Restart's
// relaunch in a new process group starts it, and answers Ctrl+C all the
// same. The console is one of the test's own (AllocConsole), which the
// program shares; the test itself lets both events pass. Wine 8 delivers
// no console control events to another process, so these need Windows
// (under wine they are skipped; WM_CLOSE is shown under wine by
// test_session_win32).
// ctest-desktop
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.h"
#include "windows/program_win32.h"
#include "windows/tray_win32.h"
#include "windows/ui_driver_win32.h"

namespace sayvel {
namespace {

using namespace testing;
using ::testing::HasSubstr;

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

BOOL WINAPI let_pass(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

class EndingFromTheConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(PROGRAM)) GTEST_SKIP() << PROGRAM << " is not built";
    if (under_wine()) GTEST_SKIP() << "wine delivers no console control events";
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    SetConsoleCtrlHandler(let_pass, TRUE);
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
    std::filesystem::create_directories(dir.path() / "icons");
    std::filesystem::copy_file(std::string(SAYVEL_SOURCE_DIR) + "/icons/appicon.png",
                               dir.path() / "icons" / "appicon.png");
    write_file(dir.path() / "config.json",
               R"({"groq_api_key": "gsk_test_key", "onboarding_completed": true})");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr);
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(let_pass, FALSE);
    FreeConsole();
  }

  // Starts the program and waits until its tray runs.
  std::unique_ptr<Program> start() {
    auto program = std::make_unique<Program>(dir.path() / "out.txt", dir.path());
    EXPECT_TRUE(program->printed("Listening... hold your hotkey and speak.")) << program->output();
    EXPECT_TRUE(wait_until([&] {
      HWND w = nullptr;
      while ((w = FindWindowExW(nullptr, w, tray_win32::WINDOW_CLASS, nullptr))) {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == program->pid()) return true;
      }
      return false;
    }));
    return program;
  }
  std::string log_text() { return read_file(dir.path() / "sayvel.log"); }

  ScratchDir dir;
};

TEST_F(EndingFromTheConsole, CtrlCEndsItAsQuitDoesAlsoWhenStartedWithCtrlCIgnored) {
  // Inherited by the program, as a new process group's start passes it on.
  SetConsoleCtrlHandler(nullptr, TRUE);
  auto program = start();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  EXPECT_EQ(program->wait(15s), std::optional<DWORD>(0));
  EXPECT_THAT(log_text(), HasSubstr("[INFO] Ctrl+C received \u2014 shutting down"));
}

TEST_F(EndingFromTheConsole, CtrlBreakEndsItAsQuitDoes) {
  auto program = start();
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
  EXPECT_EQ(program->wait(15s), std::optional<DWORD>(0));
  EXPECT_THAT(log_text(), HasSubstr("[INFO] Ctrl+Break received \u2014 shutting down"));
}

}  // namespace
}  // namespace sayvel
