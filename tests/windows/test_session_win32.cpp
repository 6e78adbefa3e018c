// The whole Windows program (sayvel.exe) under wine: the start-up alert in
// a message box, the single instance, Quit from the tray menu with status
// 0, and Restart leaving exactly one instance that listens again. Skipped
// while the program is not built.
// ctest-desktop
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/files.h"
#include "windows/dialogs_win32.h"
#include "windows/program_win32.h"
#include "windows/tray_win32.h"
#include "windows/ui_driver_win32.h"

namespace sayvel {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// The tray windows of every running instance.
std::vector<HWND> tray_windows() {
  std::vector<HWND> out;
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, tray_win32::WINDOW_CLASS, nullptr))) out.push_back(w);
  return out;
}

DWORD pid_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

HWND tray_of(DWORD pid) {
  HWND found = nullptr;
  wait_until([&] {
    found = nullptr;
    for (HWND w : tray_windows())
      if (pid_of(w) == pid) found = w;
    return found != nullptr;
  });
  return found;
}

// Opens the tray's menu as the shell does and picks the item `ups` places
// up from the top (wrapping to the bottom) with the keyboard. Wine keeps a
// menu's items in its own process, so only the menu window is seen from
// here (the items are read back in the tray's own tests).
bool pick_from_menu(HWND tray, int ups) {
  PostMessageW(tray, tray_win32::CALLBACK_MESSAGE, MAKEWPARAM(600, 400),
               MAKELPARAM(WM_CONTEXTMENU, tray_win32::ICON_ID));
  HWND popup = wait_for_window(L"#32768", nullptr);
  if (!popup || pid_of(popup) != pid_of(tray)) return false;
  for (int i = 0; i < ups; ++i) press_key(VK_UP);
  press_key(VK_RETURN);
  return true;
}

class WholeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(PROGRAM)) GTEST_SKIP() << PROGRAM << " is not built";
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
    std::filesystem::create_directories(dir.path() / "icons");
    std::filesystem::copy_file(std::string(SAYVEL_SOURCE_DIR) + "/icons/appicon.png",
                               dir.path() / "icons" / "appicon.png");
    write_config(R"({"groq_api_key": "gsk_test_key", "onboarding_completed": true})");
  }
  void TearDown() override { SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr); }

  void write_config(const std::string& json) { write_file(dir.path() / "config.json", json); }
  std::string log_text() { return read_file(dir.path() / "sayvel.log"); }
  bool listening(const std::string& text) { return text.find("Listening...") != std::string::npos; }

  // Dismisses the message boxes the program shows at start (no microphone
  // under wine without a sound server), also those still on their way,
  // so that none takes the keyboard from the menu.
  void dismiss_alerts(DWORD pid) {
    auto end = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < end) {
      HWND box = nullptr;
      while ((box = FindWindowExW(nullptr, box, L"#32770", L"Sayvel")))
        if (pid_of(box) == pid) PostMessageW(box, WM_COMMAND, IDOK, 0);
      std::this_thread::sleep_for(50ms);
    }
  }

  ScratchDir dir;
};

// The options answer and end at once, before the lock, the log and the
// tray; a bad one is a usage error with status 2.
TEST_F(WholeProgram, HelpVersionAndABadArgumentAnswerAndEnd) {
  struct Case {
    const wchar_t* arg;
    DWORD status;
    std::string starts;
  };
  const Case cases[] = {
      {L"--version", 0, "Sayvel " SAYVEL_VERSION "\n"},
      {L"--help", 0, "Usage: sayvel [--help | --version]\n"},
      {L"/?", 2, "sayvel: unknown argument: /?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(win::narrow(c.arg));
    Program program(dir.path() / "out.txt", dir.path(), PROGRAM, {c.arg});
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(20s), c.status);
    std::string out = program.output();
    std::erase(out, '\r');
    EXPECT_EQ(out.substr(0, c.starts.size()), c.starts) << out;
    if (c.status == 2 || std::wstring(c.arg) == L"--help") {
      EXPECT_THAT(out, HasSubstr("\nSettings: "));
      EXPECT_THAT(out, HasSubstr("config.json\nLog:      "));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "sayvel.log"));
}

TEST_F(WholeProgram, QuitFromTheTrayMenuEndsWithStatusZero) {
  Program program(dir.path() / "out.txt", dir.path());
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(wait_until([&] { return listening(program.output()); }, 20s)) << program.output();
  HWND tray = tray_of(program.pid());
  ASSERT_TRUE(tray);
  dismiss_alerts(program.pid());
  ASSERT_TRUE(pick_from_menu(tray, 1));  // Quit, the last item
  EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0));
  EXPECT_THAT(log_text(), HasSubstr("Quit requested from tray menu"));
  // The console shows the em dashes as themselves (UTF-8 output).
  EXPECT_THAT(program.output(), HasSubstr("Listening... hold your hotkey and speak."));
}

// taskkill without /F (WM_CLOSE) and the end of the Windows session
// (WM_ENDSESSION, as the system sends it at log-off and shutdown): the
// program ends as Quit does, with one line naming the cause.
TEST_F(WholeProgram, CloseMessageAndSessionEndEndItAsQuitDoes) {
  struct Case {
    UINT message;
    WPARAM wparam;
    const char* line;
  };
  for (const Case& c :
       {Case{WM_CLOSE, 0, "[INFO] Close requested \u2014 shutting down"},
        Case{WM_ENDSESSION, TRUE, "[INFO] Windows session ending \u2014 shutting down"}}) {
    SCOPED_TRACE(c.line);
    Program program(dir.path() / "out.txt", dir.path());
    ASSERT_TRUE(wait_until([&] { return listening(program.output()); }, 20s)) << program.output();
    HWND tray = tray_of(program.pid());
    ASSERT_TRUE(tray);
    if (c.message == WM_ENDSESSION) {
      EXPECT_TRUE(SendMessageW(tray, WM_QUERYENDSESSION, 0, 0));  // the program agrees
    }
    PostMessageW(tray, c.message, c.wparam, 0);
    EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0));
    EXPECT_THAT(log_text(), HasSubstr(c.line));
    for (HWND w : tray_windows()) EXPECT_NE(pid_of(w), program.pid());
  }
}

TEST_F(WholeProgram, QuitWhileASettingsDialogIsOpenEndsTheProcess) {
  Program program(dir.path() / "out.txt", dir.path());
  ASSERT_TRUE(wait_until([&] { return listening(program.output()); }, 20s)) << program.output();
  HWND tray = tray_of(program.pid());
  ASSERT_TRUE(tray);
  PostMessageW(tray, WM_COMMAND, tray_win32::FIRST_ITEM_ID + 4, 0);  // Custom Words…
  HWND editor = wait_for_window(dialogs_win32::EDITOR_CLASS, L"Custom Words");
  ASSERT_TRUE(editor);
  EXPECT_EQ(pid_of(editor), program.pid());
  PostMessageW(tray, WM_COMMAND, tray_win32::FIRST_ITEM_ID + 8, 0);  // Quit
  EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0));
}

// The installer's close message while the user has the tray menu or a
// settings dialog open: the menu's modal loop takes the first WM_QUIT off
// the queue, and the program must end all the same, its dialog with it.
TEST_F(WholeProgram, CloseMessageEndsItWithTheMenuOrADialogOpen) {
  struct Case {
    const char* name;
    std::function<HWND(HWND tray)> open;
  };
  const Case cases[] = {
      {"tray menu",
       [](HWND tray) {
         PostMessageW(tray, tray_win32::CALLBACK_MESSAGE, MAKEWPARAM(600, 400),
                      MAKELPARAM(WM_CONTEXTMENU, tray_win32::ICON_ID));
         return wait_for_window(L"#32768", nullptr);
       }},
      {"settings dialog",
       [](HWND tray) {
         PostMessageW(tray, WM_COMMAND, tray_win32::FIRST_ITEM_ID + 4, 0);  // Custom Words…
         return wait_for_window(dialogs_win32::EDITOR_CLASS, L"Custom Words");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program(dir.path() / "out.txt", dir.path());
    ASSERT_TRUE(wait_until([&] { return listening(program.output()); }, 20s)) << program.output();
    HWND tray = tray_of(program.pid());
    ASSERT_TRUE(tray);
    dismiss_alerts(program.pid());
    HWND open = c.open(tray);
    ASSERT_TRUE(open);
    EXPECT_EQ(pid_of(open), program.pid());
    PostMessageW(tray, WM_CLOSE, 0, 0);
    EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0)) << log_text();
    EXPECT_THAT(log_text(), HasSubstr("Close requested \u2014 shutting down"));
    EXPECT_FALSE(IsWindow(open));
  }
}

TEST_F(WholeProgram, SecondInstanceSaysItIsAlreadyRunning) {
  Program first(dir.path() / "first.txt", dir.path());
  ASSERT_TRUE(wait_until([&] { return listening(first.output()); }, 20s)) << first.output();
  Program second(dir.path() / "second.txt", dir.path());
  ASSERT_TRUE(second.wait(20s).has_value());
  EXPECT_THAT(second.output(), HasSubstr("Sayvel is already running. Exiting."));
  EXPECT_FALSE(listening(second.output()));
  // The first one still holds the lock and runs on.
  EXPECT_FALSE(first.wait(0ms).has_value());
  PostMessageW(tray_of(first.pid()), WM_COMMAND, tray_win32::FIRST_ITEM_ID + 8, 0);
  EXPECT_EQ(first.wait(10s), std::optional<DWORD>(0));
}

TEST_F(WholeProgram, MissingKeyAlertShowsAsAnInformationMessageBox) {
  write_config(R"({"onboarding_completed": true})");
  Program program(dir.path() / "out.txt", dir.path());
  HWND box = find_message_box(L"Sayvel", L"No Groq API key configured.", 20s);
  ASSERT_TRUE(box);
  EXPECT_EQ(pid_of(box), program.pid());
  EXPECT_THAT(win::narrow(message_box_text(box)),
              HasSubstr("then enter it via the Sayvel tray menu."));
  // Not topmost, one OK button.
  EXPECT_FALSE(GetWindowLongW(box, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(GetDlgItem(box, IDOK));
  EXPECT_FALSE(GetDlgItem(box, IDCANCEL));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(wait_until([&] { return !IsWindow(box); }));
  // The program listens meanwhile and goes on after the alert.
  EXPECT_TRUE(wait_until([&] { return listening(program.output()); }, 20s));
  PostMessageW(tray_of(program.pid()), WM_COMMAND, tray_win32::FIRST_ITEM_ID + 8, 0);
  EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0));
}

TEST_F(WholeProgram, RestartLeavesExactlyOneInstanceThatListensAgain) {
  Program program(dir.path() / "out.txt", dir.path());
  ASSERT_TRUE(wait_until([&] { return listening(program.output()); }, 20s)) << program.output();
  HWND tray = tray_of(program.pid());
  ASSERT_TRUE(tray);
  dismiss_alerts(program.pid());
  ASSERT_TRUE(pick_from_menu(tray, 2));  // Restart, above Quit
  EXPECT_EQ(program.wait(10s), std::optional<DWORD>(0));
  // The new instance: another process, listening, the only one.
  HWND next = nullptr;
  ASSERT_TRUE(wait_until(
      [&] {
        auto trays = tray_windows();
        next = trays.size() == 1 && pid_of(trays[0]) != program.pid() ? trays[0] : nullptr;
        return next && listening(log_text());
      },
      20s))
      << log_text();
  const DWORD pid = pid_of(next);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(tray_windows().size(), 1u);
  EXPECT_EQ(read_file(dir.path() / ".sayvel.lock"), std::to_string(pid));
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_TRUE(process);
  dismiss_alerts(pid);
  PostMessageW(next, WM_COMMAND, tray_win32::FIRST_ITEM_ID + 8, 0);
  EXPECT_EQ(WaitForSingleObject(process, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(process);
}

}  // namespace
}  // namespace sayvel
