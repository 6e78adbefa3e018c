// The Windows installer as a new user meets it, under wine: the setup
// program (SAYVEL_TEST_INSTALLER, made by scripts/package-windows) run
// silently installs per user into %LOCALAPPDATA%\Programs\Sayvel with a
// Start-menu shortcut and an installed-programs entry; the installed
// program starts from there with a fresh %APPDATA% whose path holds
// non-ASCII characters, finds its template and icon in its Resources
// folder, saves the key typed into the wizard and completes it, turns
// Start at Login on and off through the tray, and ends at WM_CLOSE; the
// uninstaller ends a running instance, removes the program, its shortcut,
// its Run value and its entry, and keeps %APPDATA%\Sayvel. An upgrade
// over an older install (SAYVEL_TEST_OLD_INSTALLER, the same program
// packed as an earlier version) ends the running old one and keeps the
// settings and the history, also with the old one's tray menu open, and
// starts the new one in its place; an old one that will not end is never
// half-replaced: the silent upgrade refuses with a non-zero status and
// leaves its files and version as they were. Asked to (/PURGE), the
// uninstaller removes the user's files too. The installed sayvel.exe is a
// windowed program that shows its start-up failures and a second start in
// an alert; sayvel.com, its console twin, is what `sayvel` in a console in
// that folder runs, its banner in the console and its status to the shell.
//
// Run by scripts/stages/42-windows-package.sh in a wine prefix of its own
// (the install changes the prefix's user registry and folders).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/windows/autostart_win.h"
#include "support/files.h"
#include "windows/program_win32.h"
#include "windows/tray_win32.h"
#include "windows/ui_driver_win32.h"
#include "windows/wizard_win32.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const wchar_t* const UNINSTALL_KEY =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Sayvel";

std::wstring env(const wchar_t* name) {
  wchar_t value[2048] = {};
  DWORD n = GetEnvironmentVariableW(name, value, 2048);
  return std::wstring(value, n);
}

fs::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  fs::path out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
  CoTaskMemFree(path);
  return out;
}

std::optional<std::wstring> reg_string(const wchar_t* key, const wchar_t* name) {
  wchar_t data[2048] = {};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(data);
}

std::optional<std::wstring> run_value() {
  return reg_string(win::widen(autostart_win::RUN_KEY).c_str(), L"Sayvel");
}

// Runs a program to its end; its exit status, or nothing after `limit`.
std::optional<DWORD> run(const fs::path& exe, const std::wstring& arguments,
                         std::chrono::milliseconds limit = 120s) {
  std::wstring line = L"\"" + exe.wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info))
    return std::nullopt;
  CloseHandle(info.hThread);
  std::optional<DWORD> status;
  if (WaitForSingleObject(info.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    status = code;
  }
  CloseHandle(info.hProcess);
  return status;
}

DWORD pid_of(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

// The top-level window of class `cls` that belongs to `pid`.
HWND window_of(const wchar_t* cls, DWORD pid, std::chrono::milliseconds limit = 30s) {
  HWND found = nullptr;
  wait_until(
      [&] {
        HWND w = nullptr;
        while ((w = FindWindowExW(nullptr, w, cls, nullptr)))
          if (pid_of(w) == pid) found = w;
        return found != nullptr;
      },
      limit);
  return found;
}

// The subsystem in a PE file's optional header: 2 windowed, 3 console.
int pe_subsystem(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 0x40) return -1;
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
  };
  const std::size_t at = u32(0x3C) + 24 + 68;
  if (at + 2 > bytes.size()) return -1;
  return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

// A command line run by cmd.exe in `dir`, as a user types it into a
// console there; its output in `output`, its exit status as cmd ends.
std::optional<DWORD> run_in_console(const fs::path& dir, const std::wstring& command,
                                    const fs::path& output, std::chrono::milliseconds limit = 60s) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  Program cmd(output, dir, fs::path(system) / L"cmd.exe", {L"/c", command});
  if (!cmd.started()) return std::nullopt;
  return cmd.wait(limit);
}

// A tray window of another process than `not_pid`, or null after `limit`.
HWND other_tray(DWORD not_pid, std::chrono::milliseconds limit = 30s) {
  HWND found = nullptr;
  wait_until(
      [&] {
        HWND w = nullptr;
        found = nullptr;
        while ((w = FindWindowExW(nullptr, w, tray_win32::WINDOW_CLASS, nullptr)))
          if (pid_of(w) != not_pid) found = w;
        return found != nullptr;
      },
      limit);
  return found;
}

// Ends the process that owns `tray` as the installer does; its status.
std::optional<DWORD> close_and_wait(HWND tray) {
  HANDLE process =
      OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid_of(tray));
  if (!process) return std::nullopt;
  PostMessageW(tray, WM_CLOSE, 0, 0);
  std::optional<DWORD> status;
  if (WaitForSingleObject(process, 15000) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    status = code;
  }
  CloseHandle(process);
  return status;
}

// Opens the tray menu of the program that owns `tray`, as the shell does.
bool open_menu(HWND tray) {
  PostMessageW(tray, tray_win32::CALLBACK_MESSAGE, MAKEWPARAM(600, 400),
               MAKELPARAM(WM_CONTEXTMENU, tray_win32::ICON_ID));
  return wait_until([&] {
    HWND w = nullptr;
    while ((w = FindWindowExW(nullptr, w, L"#32768", nullptr)))
      if (pid_of(w) == pid_of(tray) && IsWindowVisible(w)) return true;
    return false;
  });
}

// A Sayvel that will not end: a window of the tray's class that ignores
// WM_CLOSE, on a thread of its own (as an old copy whose loop is stuck).
class StuckTray {
 public:
  StuckTray() {
    thread_ = std::thread([this] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
        if (m == WM_CLOSE) return 0;
        return DefWindowProcW(w, m, wp, lp);
      };
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = tray_win32::WINDOW_CLASS;
      RegisterClassW(&wc);
      thread_id_ = GetCurrentThreadId();
      window_ = CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"Sayvel", WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, wc.hInstance, nullptr);
      ready_ = true;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      DestroyWindow(window_);
      UnregisterClassW(wc.lpszClassName, wc.hInstance);
    });
    wait_until([this] { return ready_.load(); });
  }
  ~StuckTray() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }

 private:
  std::thread thread_;
  std::atomic<bool> ready_{false};
  HWND window_ = nullptr;
  std::atomic<DWORD> thread_id_{0};
};

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    setup = env(L"SAYVEL_TEST_INSTALLER");
    old_setup = env(L"SAYVEL_TEST_OLD_INSTALLER");
    if (setup.empty()) GTEST_SKIP() << "SAYVEL_TEST_INSTALLER is not set";
    install_dir = known_folder(FOLDERID_LocalAppData) / "Programs" / "Sayvel";
    exe = install_dir / "bin" / "sayvel.exe";
    shortcut = known_folder(FOLDERID_Programs) / "Sayvel.lnk";
    // A fresh %APPDATA% for the program, its path not ASCII.
    appdata = scratch.path() / L"Pr\u00fcfer \u03a9\u03bc\u03ad\u03b3\u03b1" / "AppData";
    fs::create_directories(appdata);
    saved_appdata = env(L"APPDATA");
    SetEnvironmentVariableW(L"APPDATA", appdata.wstring().c_str());
    user_dir = appdata / "Sayvel";
  }
  void TearDown() override {
    if (!saved_appdata.empty()) SetEnvironmentVariableW(L"APPDATA", saved_appdata.c_str());
    // Leave the prefix as it was found, whatever failed.
    if (fs::exists(install_dir / "uninstall.exe")) {
      run(install_dir / "uninstall.exe", L"/S");
      wait_until([&] { return !fs::exists(install_dir); }, 30s);
    }
  }

  // The installed program, started from a folder of its own (not its
  // install folder), as a shortcut or the Run value starts it.
  std::unique_ptr<Program> start_installed(const std::string& name) {
    return std::make_unique<Program>(scratch.path() / (name + ".txt"), scratch.path(), exe);
  }

  // The uninstaller's copies of itself in the temporary folder.
  static std::set<fs::path> uninstaller_copies() {
    std::set<fs::path> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), error))
      if (entry.path().filename().wstring().rfind(L"~nsu", 0) == 0) out.insert(entry.path());
    return out;
  }

  void uninstall() {
    const auto copies_before = uninstaller_copies();
    ASSERT_EQ(run(install_dir / "uninstall.exe", L"/S"), std::optional<DWORD>(0));
    // The uninstaller goes on from a copy of itself in the temporary
    // folder. The program folder goes first and its entry in the
    // uninstall list last (unless the user's files are purged), so the
    // shortcut and the Run value are gone once the entry is.
    EXPECT_TRUE(wait_until(
        [&] { return !fs::exists(install_dir) && !reg_string(UNINSTALL_KEY, L"DisplayVersion"); },
        30s))
        << "the uninstaller did not finish";
    // Nothing of it is left in the temporary folder once it has ended.
    EXPECT_TRUE(wait_until([&] { return uninstaller_copies() == copies_before; }, 40s))
        << "the uninstaller's copy stays in " << fs::temp_directory_path().string();
  }

  ScratchDir scratch;
  fs::path setup, old_setup, install_dir, exe, shortcut, appdata, user_dir;
  std::wstring saved_appdata;
};

TEST_F(Installer, NewUserInstallsSetsUpTurnsStartAtLoginOnAndOffAndUninstalls) {
  ASSERT_EQ(run(setup, L"/S"), std::optional<DWORD>(0));
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_TRUE(fs::exists(install_dir / "Resources" / "config.json.example"));
  EXPECT_TRUE(fs::exists(install_dir / "Resources" / "icons" / "appicon.png"));
  EXPECT_TRUE(fs::exists(install_dir / "uninstall.exe"));
  EXPECT_TRUE(fs::exists(shortcut)) << shortcut.string();
  EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayVersion"), win::widen(SAYVEL_VERSION));
  EXPECT_EQ(reg_string(UNINSTALL_KEY, L"Publisher"), L"Sayvel developers");
  EXPECT_EQ(reg_string(UNINSTALL_KEY, L"QuietUninstallString"),
            L"\"" + (install_dir / "uninstall.exe").wstring() + L"\" /S");
  EXPECT_FALSE(fs::exists(user_dir));  // the installer leaves %APPDATA% alone
  // The windowed program and its console twin.
  EXPECT_EQ(pe_subsystem(exe), 2);
  EXPECT_EQ(pe_subsystem(install_dir / "bin" / "sayvel.com"), 3);

  // First start: the wizard, its key saved, the onboarding completed.
  auto program = start_installed("first");
  ASSERT_TRUE(program->started());
  HWND wizard = window_of(wizard_win32::WINDOW_CLASS, program->pid());
  ASSERT_TRUE(wizard) << program->output();
  // The window is found as soon as it exists, which may be before its
  // controls do.
  HWND key = nullptr;
  ASSERT_TRUE(
      wait_until([&] { return (key = GetDlgItem(wizard, wizard_win32::ID_KEY)) != nullptr; }, 30s))
      << program->output();
  SendMessageW(key, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"gsk_installed_key"));
  for (int screen = 0; screen < 4; ++screen)
    PostMessageW(wizard, WM_COMMAND, MAKEWPARAM(wizard_win32::ID_NEXT, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(wizard, wizard_win32::ID_NEXT)));
  ASSERT_TRUE(program->printed("Listening... hold your hotkey and speak.", 30s))
      << program->output();
  const std::string config = read_file(user_dir / "config.json");
  EXPECT_THAT(config, HasSubstr("\"groq_api_key\": \"gsk_installed_key\""));
  EXPECT_THAT(config, HasSubstr("\"onboarding_completed\": true"));
  // Made from the template beside the program.
  EXPECT_THAT(config, HasSubstr("\"hotkey\""));
  const std::string log = read_file(user_dir / "logs" / "sayvel.log");
  EXPECT_THAT(log, HasSubstr("Onboarding completed"));
  EXPECT_THAT(log, Not(HasSubstr("Failed to load tray icon")));
  EXPECT_THAT(log, Not(HasSubstr("Failed to save config key")));

  // Start at Login, from the tray: the Run value with the quoted path of
  // the installed program, then gone again (Wine starts nothing at login).
  HWND tray = window_of(tray_win32::WINDOW_CLASS, program->pid());
  ASSERT_TRUE(tray);
  EXPECT_FALSE(run_value());
  PostMessageW(tray, WM_COMMAND, tray_win32::START_AT_LOGIN_ID, 0);
  ASSERT_TRUE(wait_until([] { return run_value().has_value(); }, 10s));
  EXPECT_EQ(*run_value(), L"\"" + exe.wstring() + L"\"");
  PostMessageW(tray, WM_COMMAND, tray_win32::START_AT_LOGIN_ID, 0);
  EXPECT_TRUE(wait_until([] { return !run_value().has_value(); }, 10s));
  PostMessageW(tray, WM_COMMAND, tray_win32::START_AT_LOGIN_ID, 0);
  ASSERT_TRUE(wait_until([] { return run_value().has_value(); }, 10s));

  // A second start of the windowed program says so in an alert (its
  // standard output is seen by nobody) and ends with status 0.
  {
    auto again = start_installed("again");
    HWND box = find_message_box(L"Sayvel", L"Sayvel is already running.", 30s);
    ASSERT_TRUE(box) << again->output();
    EXPECT_EQ(pid_of(box), again->pid());
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(again->wait(15s), std::optional<DWORD>(0));
    EXPECT_THAT(again->output(), HasSubstr("Sayvel is already running. Exiting."));
  }

  // WM_CLOSE (taskkill without /F) ends it as Quit does.
  PostMessageW(tray, WM_CLOSE, 0, 0);
  EXPECT_EQ(program->wait(15s), std::optional<DWORD>(0));
  EXPECT_THAT(read_file(user_dir / "logs" / "sayvel.log"),
              HasSubstr("Close requested \u2014 shutting down"));

  // Started from its Start-menu shortcut, as the user starts it: the
  // windowed program runs with no console (none to attach to), and its
  // tray comes up.
  {
    ASSERT_TRUE(
        reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", shortcut.wstring().c_str(),
                                                nullptr, nullptr, SW_SHOWNORMAL)) > 32);
    HWND started = other_tray(0);
    ASSERT_TRUE(started) << "the shortcut started no Sayvel";
    FreeConsole();
    EXPECT_FALSE(AttachConsole(pid_of(started))) << "the program has a console";
    FreeConsole();
    EXPECT_EQ(close_and_wait(started), std::optional<DWORD>(0));
  }

  // The second start goes straight to listening; the uninstaller ends it.
  auto second = start_installed("second");
  ASSERT_TRUE(second->printed("Listening... hold your hotkey and speak.", 30s)) << second->output();
  ASSERT_TRUE(window_of(tray_win32::WINDOW_CLASS, second->pid()));
  // Where the uninstaller looks for the user's files (on Windows the same
  // folder as %APPDATA%): kept when not asked to purge.
  const fs::path roaming = known_folder(FOLDERID_RoamingAppData) / "Sayvel";
  fs::create_directories(roaming);
  write_file(roaming / "config.json", "{}");
  uninstall();
  EXPECT_TRUE(fs::exists(roaming / "config.json"));
  fs::remove_all(roaming);
  EXPECT_EQ(second->wait(15s), std::optional<DWORD>(0));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_FALSE(run_value());
  EXPECT_FALSE(reg_string(UNINSTALL_KEY, L"DisplayVersion"));
  // The user's files stay.
  EXPECT_EQ(read_file(user_dir / "config.json"), config);
  EXPECT_TRUE(fs::exists(user_dir / "logs" / "sayvel.log"));
}

TEST_F(Installer, UpgradeOverAnOlderInstallEndsItAndKeepsSettingsAndHistory) {
  if (old_setup.empty()) GTEST_SKIP() << "SAYVEL_TEST_OLD_INSTALLER is not set";
  ASSERT_EQ(run(old_setup, L"/S"), std::optional<DWORD>(0));
  const std::wstring old_version = *reg_string(UNINSTALL_KEY, L"DisplayVersion");
  EXPECT_NE(old_version, win::widen(SAYVEL_VERSION));

  fs::create_directories(user_dir);
  const std::string config =
      "{\r\n    \"groq_api_key\": \"gsk_kept\",\r\n    \"onboarding_completed\": true\r\n}\r\n";
  const std::string history = "{\"time\": \"2026-12-01T10:00:00\", \"text\": \"kept\"}\n";
  write_file(user_dir / "config.json", config);
  write_file(user_dir / "history.jsonl", history);

  auto old_program = start_installed("old");
  ASSERT_TRUE(old_program->printed("Listening... hold your hotkey and speak.", 30s))
      << old_program->output();
  HWND old_tray = window_of(tray_win32::WINDOW_CLASS, old_program->pid());
  ASSERT_TRUE(old_tray);
  // The user has its menu open when the silent update comes.
  ASSERT_TRUE(open_menu(old_tray));
  // The new version over the running old one: it is ended first, and the
  // new one started in its place.
  ASSERT_EQ(run(setup, L"/S"), std::optional<DWORD>(0));
  EXPECT_EQ(old_program->wait(15s), std::optional<DWORD>(0));
  EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayVersion"), win::widen(SAYVEL_VERSION));
  EXPECT_EQ(read_file(user_dir / "config.json"), config);
  EXPECT_EQ(read_file(user_dir / "history.jsonl"), history);

  HWND tray = other_tray(old_program->pid());
  ASSERT_TRUE(tray) << "the upgrade did not start Sayvel again";
  EXPECT_TRUE(wait_until(
      [&] {
        return read_file(user_dir / "logs" / "sayvel.log").find("Listening...") !=
               std::string::npos;
      },
      30s));
  EXPECT_EQ(close_and_wait(tray), std::optional<DWORD>(0));
  uninstall();
  EXPECT_EQ(read_file(user_dir / "history.jsonl"), history);
}

// An old copy that does not end within the wait is never half-replaced:
// the silent upgrade ends with a non-zero status before it has touched the
// program, its entry or its version. The copy is either still showing its
// window or gone from the screen with its program file still in use.
TEST_F(Installer, UpgradeOverACopyThatWillNotEndIsRefusedAndChangesNothing) {
  if (old_setup.empty()) GTEST_SKIP() << "SAYVEL_TEST_OLD_INSTALLER is not set";
  ASSERT_EQ(run(old_setup, L"/S"), std::optional<DWORD>(0));
  const std::wstring old_version = *reg_string(UNINSTALL_KEY, L"DisplayVersion");
  // Both versions pack one build: the old copy's programs are marked (a
  // PE file runs with bytes appended), so that a replaced one shows.
  for (const fs::path& program : {exe, install_dir / "bin" / "sayvel.com"})
    write_file(program, read_file(program) + "old copy");
  const std::string old_program = read_file(exe);
  const std::string old_console = read_file(install_dir / "bin" / "sayvel.com");
  const std::string old_uninstaller = read_file(install_dir / "uninstall.exe");
  for (const char* stuck : {"window that ignores the close", "program file in use"}) {
    SCOPED_TRACE(stuck);
    std::optional<DWORD> status;
    if (std::string(stuck) == "program file in use") {
      // As the system holds a running program's file: readers only.
      HANDLE held = CreateFileW(exe.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
      status = run(setup, L"/S");
      CloseHandle(held);
    } else {
      StuckTray tray;
      status = run(setup, L"/S");
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0u);
    EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayVersion"), old_version);
    EXPECT_TRUE(read_file(exe) == old_program) << "the program was replaced";
    EXPECT_TRUE(read_file(install_dir / "uninstall.exe") == old_uninstaller);
    EXPECT_TRUE(read_file(install_dir / "bin" / "sayvel.com") == old_console);
  }
  // Once it has gone the upgrade goes through.
  ASSERT_EQ(run(setup, L"/S"), std::optional<DWORD>(0));
  EXPECT_EQ(reg_string(UNINSTALL_KEY, L"DisplayVersion"), win::widen(SAYVEL_VERSION));
  EXPECT_FALSE(read_file(exe) == old_program);
}

// The windowed program tells a start-up failure in an alert, then ends
// with the failure's status; its console twin typed into a console runs
// there, prints its banner, and hands its exit status to the shell.
TEST_F(Installer, WindowedProgramAlertsItsStartUpFailureAndTheConsoleTwinRunsInTheConsole) {
  ASSERT_EQ(run(setup, L"/S"), std::optional<DWORD>(0));
  fs::create_directories(user_dir);
  write_file(user_dir / "config.json",
             R"({"groq_api_key": "gsk_x", "onboarding_completed": true, "hotkey": "nokey"})");
  auto failing = start_installed("failing");
  HWND box = find_message_box(L"Sayvel", L"Unknown hotkey 'nokey'", 30s);
  ASSERT_TRUE(box) << failing->output();
  EXPECT_EQ(pid_of(box), failing->pid());
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(failing->wait(15s), std::optional<DWORD>(1));

  // `sayvel` in a console in the program's folder: the console twin. Its
  // status reaches cmd (1 for the unknown hotkey).
  const fs::path bin = install_dir / "bin";
  const fs::path out = scratch.path() / "console.txt";
  EXPECT_EQ(run_in_console(bin, L"sayvel", out), std::optional<DWORD>(1)) << read_file(out);
  EXPECT_THAT(read_file(out), HasSubstr("Unknown hotkey 'nokey'"));
  // With good settings it runs in the console: the banner there, status 0
  // at the close message.
  write_file(user_dir / "config.json",
             R"({"groq_api_key": "gsk_x", "onboarding_completed": true})");
  std::optional<DWORD> status;
  std::thread console([&] { status = run_in_console(bin, L"sayvel", out, 90s); });
  HWND tray = other_tray(0);
  if (tray) {
    EXPECT_TRUE(
        wait_until([&] { return read_file(out).find("Listening...") != std::string::npos; }, 30s));
    PostMessageW(tray, WM_CLOSE, 0, 0);
  }
  console.join();
  ASSERT_TRUE(tray) << read_file(out);
  EXPECT_EQ(status, std::optional<DWORD>(0));
  EXPECT_THAT(read_file(out), HasSubstr("  Sayvel v" SAYVEL_VERSION));
  EXPECT_THAT(read_file(out), HasSubstr("  Quit   : Ctrl+C or tray > Quit"));
}

// The user's files go only when asked for (/PURGE when silent). The
// uninstaller finds them in the user's roaming application-data folder,
// which on Windows is where %APPDATA% points.
TEST_F(Installer, UninstallAskedToPurgeAlsoRemovesTheUsersFiles) {
  ASSERT_EQ(run(setup, L"/S"), std::optional<DWORD>(0));
  const fs::path roaming = known_folder(FOLDERID_RoamingAppData) / "Sayvel";
  fs::create_directories(roaming / "logs");
  write_file(roaming / "config.json", "{}");
  ASSERT_EQ(run(install_dir / "uninstall.exe", L"/S /PURGE"), std::optional<DWORD>(0));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(install_dir) && !fs::exists(roaming); }, 30s));
  EXPECT_FALSE(fs::exists(roaming));
}

}  // namespace
}  // namespace sayvel
