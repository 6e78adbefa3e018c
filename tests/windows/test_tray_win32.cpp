// The Windows tray under wine: the icon in the notification area, its
// menu opened as the shell opens it and read back from the menu window,
// the status poll, the icon's return after "TaskbarCreated", the grey
// stand-in, and Quit, Restart and the settings items.
// ctest-desktop
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>

#include "app/tray_actions.h"
#include "core/ui/ui_text.h"
#include "platform/notify.h"
#include "platform/session.h"
#include "platform/tray.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "win_test_support.h"
#include "windows/dialogs_win32.h"
#include "windows/tray_win32.h"
#include "windows/ui_driver_win32.h"
// After <windows.h>:
#include <shellapi.h>

namespace sayvel {
namespace {

using namespace testing;
using namespace tray_win32;

const std::vector<std::string> MENU = {"Sayvel v" SAYVEL_VERSION,
                                       "Ready",
                                       "---",
                                       "Groq API Key\u2026",
                                       "Custom Words\u2026",
                                       "Custom Prompt\u2026",
                                       "---",
                                       "Restart",
                                       "Quit"};

std::vector<std::string> menu_strings(HMENU menu) {
  std::vector<std::string> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE | MIIM_STATE;
    GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      out.push_back("---");
      continue;
    }
    wchar_t text[256] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 255, MF_BYPOSITION);
    out.push_back(win::narrow(text));
  }
  return out;
}

bool icon_present(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = ICON_ID;
  data.uFlags = NIF_TIP;
  wcscpy(data.szTip, L"Sayvel");
  return Shell_NotifyIconW(NIM_MODIFY, &data);
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
    write_file(dir.path() / "config.json", "{}");
    std::filesystem::create_directories(dir.path() / "icons");
    for (const char* name : {"appicon.png", "appicon-recording.png", "appicon-transcribing.png"})
      std::filesystem::copy_file(std::string(SAYVEL_SOURCE_DIR) + "/icons/" + name,
                                 dir.path() / "icons" / name);
    hooks.is_recording = [this] { return recording.load(); };
    hooks.is_transcribing = [this] { return transcribing.load(); };
    hooks.reset_recorder = [this] { ++resets; };
    hooks.poll_interval_ms = 100;
  }
  void TearDown() override {
    set_shell_notify_hook(nullptr);
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr);
  }

  // What the tray asked of the shell, and what the shell answered.
  struct ShellCall {
    DWORD message;
    UINT flags;
    HICON icon;
    std::wstring info_title, info;
    BOOL result;
  };
  std::vector<ShellCall> shell_calls() {
    std::lock_guard lock(shell_mutex);
    return calls;
  }
  void record_shell_calls() {
    set_shell_notify_hook([this](DWORD message, const NOTIFYICONDATAW& data, BOOL result) {
      std::lock_guard lock(shell_mutex);
      calls.push_back({message, data.uFlags, data.hIcon, data.szInfoTitle, data.szInfo, result});
    });
  }
  std::mutex shell_mutex;
  std::vector<ShellCall> calls;

  // Runs the tray on this (the main) thread while `drive` runs on another
  // with the tray's window; then the tray is quit if `drive` did not.
  // The hooks as the run loop gives them: the core's actions.
  tray::TrayHooks with_actions() {
    tray::TrayHooks out = hooks;
    out.on_action = app::tray_actions(Platform::windows, settings, hooks);
    return out;
  }

  void run_tray(const std::function<void(tray::SayvelTray&, HWND)>& drive) {
    tray::SayvelTray tray(settings, with_actions());
    auto driver = std::async(std::launch::async, [&] {
      HWND window = nullptr;
      wait_until([&] {
        window = FindWindowW(WINDOW_CLASS, nullptr);
        return window && icon_present(window);
      });
      if (window)
        drive(tray, window);
      else
        ADD_FAILURE() << "no tray icon";
      if (window && icon_present(window))
        PostMessageW(window, WM_COMMAND, FIRST_ITEM_ID + 8, 0);  // Quit
    });
    tray.run();
    driver.get();
  }

  ScratchDir dir;
  LogCapture log;
  config::Settings settings;
  tray::TrayHooks hooks;
  std::atomic<bool> recording{false}, transcribing{false};
  std::atomic<int> resets{0};
};

TEST_F(Tray, MenuHasTheNineEntriesAndTheIconComesFromAppicon) {
  tray::SayvelTray tray(settings, hooks);
  EXPECT_EQ(tray.menu_texts(), MENU);
  EXPECT_EQ(tray.icon_path(), (dir.path() / "icons" / "appicon.png").string());
  EXPECT_TRUE(log.lines().empty());
}

// The history's entries come with the settings items, only with their
// hooks; without them the menu is the nine items.
TEST_F(Tray, HistoryEntriesAppearOnlyWithTheirHooks) {
  hooks.recent_texts = [] { return std::vector<std::string>{"newest text"}; };
  hooks.on_recent = [](std::size_t) {};
  hooks.retry_last = [] {};
  tray::SayvelTray tray(settings, hooks);
  auto want = MENU;
  want.insert(want.begin() + 6, {"Recent", "Retry Last Dictation"});
  EXPECT_EQ(tray.menu_texts(), want);
}

// Retry with its condition is in the menu only while a recording waits,
// in its place after the settings items.
TEST_F(Tray, RetryComesAndGoesWithAWaitingRecording) {
  std::atomic<bool> waiting{false};
  hooks.retry_last = [] {};
  hooks.retry_shown = [&] { return waiting.load(); };
  auto with_retry = MENU;
  with_retry.insert(with_retry.begin() + 6, "Retry Last Dictation");
  run_tray([&](tray::SayvelTray& tray, HWND) {
    EXPECT_EQ(tray.menu_texts(), MENU);
    waiting = true;
    EXPECT_TRUE(wait_until([&] { return tray.menu_texts() == with_retry; }, 3s));
    waiting = false;
    EXPECT_TRUE(wait_until([&] { return tray.menu_texts() == MENU; }, 3s));
  });
}

// Start at Login over the user's real Run value: the item writes the
// quoted path of the running executable, the check mark shows the value
// each time the menu opens (also when something else changed it), and the
// item removes it again.
TEST_F(Tray, StartAtLoginWritesAndRemovesTheRunValueAndShowsItAtEachOpening) {
  hooks.start_at_login = platform::starts_at_login;
  hooks.set_start_at_login = platform::set_starts_at_login;
  platform::set_starts_at_login(false);
  const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  auto run_value = []() -> std::optional<std::wstring> {
    wchar_t data[1024] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                     L"Sayvel", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(data);
  };
  auto checked_at_opening = [](HWND window) {
    PostMessageW(window, CALLBACK_MESSAGE, MAKEWPARAM(600, 400),
                 MAKELPARAM(WM_CONTEXTMENU, ICON_ID));
    HWND popup = wait_for_window(L"#32768", nullptr);
    EXPECT_TRUE(popup);
    HMENU menu = popup ? reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0)) : nullptr;
    const bool checked = menu && (GetMenuState(menu, START_AT_LOGIN_ID, MF_BYCOMMAND) & MF_CHECKED);
    press_key(VK_ESCAPE);
    EXPECT_TRUE(wait_until([&] { return !popup || !IsWindowVisible(popup); }, 3s));
    return checked;
  };
  run_tray([&](tray::SayvelTray& tray, HWND window) {
    auto texts = tray.menu_texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Start at Login"), texts.end());
    EXPECT_FALSE(checked_at_opening(window));
    PostMessageW(window, WM_COMMAND, START_AT_LOGIN_ID, 0);
    ASSERT_TRUE(wait_until([&] { return run_value().has_value(); }, 5s));
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(*run_value(), L"\"" + std::wstring(self) + L"\"");
    EXPECT_TRUE(checked_at_opening(window));
    // Removed behind the tray's back (the uninstaller, the user): the
    // next opening shows it.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, L"Sayvel");
    RegCloseKey(key);
    EXPECT_FALSE(checked_at_opening(window));
    PostMessageW(window, WM_COMMAND, START_AT_LOGIN_ID, 0);
    ASSERT_TRUE(wait_until([&] { return run_value().has_value(); }, 5s));
    PostMessageW(window, WM_COMMAND, START_AT_LOGIN_ID, 0);
    EXPECT_TRUE(wait_until([&] { return !run_value().has_value(); }, 5s));
  });
}

TEST_F(Tray, MissingIconGivesOneWarningAndTheTrayStillRuns) {
  std::filesystem::remove(dir.path() / "icons" / "appicon.png");
  bool shown = false;
  run_tray([&](tray::SayvelTray&, HWND) { shown = true; });
  EXPECT_TRUE(shown);
  EXPECT_EQ(log.lines().front(),
            "WARNING Failed to load tray icon: " + (dir.path() / "icons" / "appicon.png").string());
}

TEST_F(Tray, MenuOpensAtTheShellsRightClickWithTheStatusRecomputedAndNoDefaultItem) {
  run_tray([&](tray::SayvelTray& tray, HWND window) {
    // A recording that started while a transcription still runs: the
    // Windows priority shows the recording.
    recording = true;
    transcribing = true;
    // What the shell sends for a right click on a version-4 icon.
    PostMessageW(window, CALLBACK_MESSAGE, MAKEWPARAM(600, 400),
                 MAKELPARAM(WM_CONTEXTMENU, ICON_ID));
    HWND popup = wait_for_window(L"#32768", nullptr);
    ASSERT_TRUE(popup);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageW(popup, MN_GETHMENU, 0, 0));
    ASSERT_TRUE(menu);
    auto items = menu_strings(menu);
    auto expected = MENU;
    expected[1] = "Recording...";
    EXPECT_EQ(items, expected);
    EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), static_cast<UINT>(-1));
    for (int i : {0, 1}) EXPECT_TRUE(GetMenuState(menu, i, MF_BYPOSITION) & MF_GRAYED);
    for (int i : {3, 4, 5, 7, 8}) EXPECT_FALSE(GetMenuState(menu, i, MF_BYPOSITION) & MF_GRAYED);
    Screenshot shot;
    shot.save(popup, screenshot_path("tray_menu"));
    press_key(VK_ESCAPE);
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(popup); }, 3s));
    // Closed without a choice: the tray runs on.
    EXPECT_TRUE(IsWindow(window));
    (void)tray;
  });
}

// The menu takes the foreground to the tray's hidden window; closed, it
// gives it back to the window the user worked in, where the next
// dictation is pasted.
TEST_F(Tray, AfterTheMenuTheFocusGoesBackToTheWindowTheUserWorkedIn) {
  WineProgram program(L"notepad.exe", L"Notepad");
  HWND notepad = program.window();
  ASSERT_TRUE(notepad);
  SetForegroundWindow(notepad);
  ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == notepad; }, 5s));
  run_tray([&](tray::SayvelTray&, HWND window) {
    PostMessageW(window, CALLBACK_MESSAGE, MAKEWPARAM(600, 400),
                 MAKELPARAM(WM_CONTEXTMENU, ICON_ID));
    HWND popup = wait_for_window(L"#32768", nullptr);
    ASSERT_TRUE(popup);
    press_key(VK_ESCAPE);
    EXPECT_TRUE(wait_until([&] { return !IsWindowVisible(popup); }, 3s));
    EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == notepad; }, 3s))
        << "the foreground stayed on " << GetForegroundWindow();
  });
}

TEST_F(Tray, StatusItemFollowsThePollWithoutTheMenuOpen) {
  run_tray([&](tray::SayvelTray& tray, HWND) {
    transcribing = true;
    EXPECT_TRUE(wait_until([&] { return tray.menu_texts()[1] == "Transcribing..."; }, 3s));
    transcribing = false;
    EXPECT_TRUE(wait_until([&] { return tray.menu_texts()[1] == "Ready"; }, 3s));
  });
}

// The image follows the state: one handle per state, set by the poll,
// idle again at the end.
TEST_F(Tray, ImageFollowsIdleRecordingTranscribingIdle) {
  record_shell_calls();
  run_tray([&](tray::SayvelTray& tray, HWND) {
    auto images = [&] {
      std::vector<HICON> out;
      for (const auto& c : shell_calls())
        if ((c.message == NIM_ADD || c.message == NIM_MODIFY) && (c.flags & NIF_ICON) && c.result)
          out.push_back(c.icon);
      return out;
    };
    auto step = [&](bool rec, bool tr, const char* label, std::size_t count) {
      recording = rec;
      transcribing = tr;
      EXPECT_TRUE(wait_until([&] { return tray.menu_texts()[1] == label; }, 3s)) << label;
      EXPECT_TRUE(wait_until([&] { return images().size() == count; }, 3s)) << label;
    };
    step(true, false, "Recording...", 2);
    step(false, true, "Transcribing...", 3);
    step(false, false, "Ready", 4);
    auto shown = images();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_NE(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[2]);
    EXPECT_NE(shown[0], shown[2]);
    EXPECT_EQ(shown[3], shown[0]);
  });
}

// A failed dictation is the icon's balloon: NIM_MODIFY with NIF_INFO, the
// title "Sayvel" and the text, taken by the shell; with no icon, nothing.
TEST_F(Tray, AFailureIsShownAsTheIconsBalloon) {
  EXPECT_FALSE(tray_win32::show_balloon("before the icon"));
  record_shell_calls();
  const std::string TEXT = "ERROR: can't reach Groq API \u2014 check your internet";
  run_tray([&](tray::SayvelTray&, HWND) {
    EXPECT_TRUE(notify::failure(TEXT, false));
    EXPECT_TRUE(notify::failure("ERROR: API returned 500", true));
  });
  std::vector<ShellCall> balloons;
  for (const auto& c : shell_calls())
    if (c.flags & NIF_INFO) balloons.push_back(c);
  ASSERT_EQ(balloons.size(), 2u);
  for (const auto& b : balloons) {
    EXPECT_EQ(b.message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(b.info_title, L"Sayvel");
    EXPECT_TRUE(b.result);
  }
  EXPECT_EQ(win::narrow(balloons[0].info), TEXT);
  EXPECT_EQ(win::narrow(balloons[1].info), "ERROR: API returned 500");
  EXPECT_FALSE(notify::failure("after the icon", false));
}

TEST_F(Tray, IconComesBackAfterTaskbarCreated) {
  run_tray([&](tray::SayvelTray&, HWND window) {
    // Explorer restarted: its icons are gone until their owners add them.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = ICON_ID;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_FALSE(icon_present(window));
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(icon_present(window));
  });
}

TEST_F(Tray, QuitEndsRunAndTakesTheIconAwayAndBeforeRunOnlyLogs) {
  tray::SayvelTray tray(settings, with_actions());
  tray.activate(ui_text::MenuAction::quit);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Quit requested from tray menu"});
  HWND window = FindWindowW(WINDOW_CLASS, nullptr);
  ASSERT_TRUE(window);
  EXPECT_FALSE(icon_present(window));
  auto driver = std::async(std::launch::async, [&] {
    EXPECT_TRUE(wait_until([&] { return icon_present(window); }));
    PostMessageW(window, WM_COMMAND, FIRST_ITEM_ID + 8, 0);
  });
  tray.run();  // returns after the Quit item
  driver.get();
  EXPECT_FALSE(icon_present(window));
  EXPECT_EQ(log.messages().size(), 2u);
}

TEST_F(Tray, RestartResetsTheRecorderQuitsAndStartsTheCommandInItsFolderOnceThisInstanceHasLetGo) {
  ScratchDir work;
  const auto marker = work.path() / "started.txt";
  wchar_t system[MAX_PATH];
  GetSystemDirectoryW(system, MAX_PATH);
  hooks.relaunch_command = {win::narrow(system) + "\\cmd.exe", "/c", "cd > started.txt"};
  hooks.relaunch_dir = work.path().string();
  std::chrono::steady_clock::time_point clicked;
  run_tray([&](tray::SayvelTray&, HWND window) {
    clicked = std::chrono::steady_clock::now();
    PostMessageW(window, WM_COMMAND, FIRST_ITEM_ID + 7, 0);  // Restart
    wait_until([&] { return !icon_present(window); });
  });
  // Not before this instance has let go (the start-up sequence calls
  // wait_for_relaunch after the lock), however long that takes.
  std::this_thread::sleep_for(800ms);
  EXPECT_FALSE(std::filesystem::exists(marker));
  platform::wait_for_relaunch();
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(marker); }));
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 500ms);
  EXPECT_EQ(resets.load(), 1);
  auto messages = log.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Restart requested from tray menu");
  EXPECT_EQ(messages[1], "Quit requested from tray menu");
  ASSERT_TRUE(wait_until([&] { return !read_file(marker).empty(); }));
  std::string cwd = read_file(marker);
  EXPECT_EQ(cwd.substr(0, cwd.find_last_not_of("\r\n") + 1), work.path().string());
}

TEST_F(Tray, SettingsItemsOpenTheirDialogsOnThreadsWhileTheTrayRunsOn) {
  run_tray([&](tray::SayvelTray& tray, HWND window) {
    PostMessageW(window, WM_COMMAND, FIRST_ITEM_ID + 4, 0);  // Custom Words…
    HWND editor = wait_for_window(dialogs_win32::EDITOR_CLASS, L"Custom Words");
    ASSERT_TRUE(editor);
    // The tray's loop is free: the poll still reaches the menu.
    transcribing = true;
    EXPECT_TRUE(wait_until([&] { return tray.menu_texts()[1] == "Transcribing..."; }, 3s));
    bring_to_front(editor);
    press_key(VK_ESCAPE);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(editor); }));
    PostMessageW(window, WM_COMMAND, FIRST_ITEM_ID + 5, 0);  // Custom Prompt…
    HWND prompt = wait_for_window(dialogs_win32::EDITOR_CLASS, L"Custom Prompt");
    ASSERT_TRUE(prompt);
    bring_to_front(prompt);
    press_key(VK_ESCAPE);
    EXPECT_TRUE(wait_until([&] { return !IsWindow(prompt); }));
  });
  EXPECT_EQ(read_file(dir.path() / "config.json"), "{}");
}

}  // namespace
}  // namespace sayvel
