// ctest-desktop
// The console of sayvel.exe: QuickEdit off, escape sequences on and UTF-8
// output while it runs, and the console's earlier modes back when it ends,
// since the console may be the shell's. The console is one of the test's
// own (AllocConsole); the program's part runs in a child process on it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base/sys.h"
#include "win_test_support.h"

namespace sayvel {
namespace {

using namespace testing;

// Started with SAYVEL_TEST_CONSOLE_CHILD set, the program only sets up the
// console as sayvel.exe does, then ends in the way named by the variable.
const bool RUN_AS_CHILD = [] {
  char how[32] = {};
  if (!GetEnvironmentVariableA("SAYVEL_TEST_CONSOLE_CHILD", how, sizeof how)) return false;
  sys::enable_console_escapes();
  if (std::string(how) == "exit") std::_Exit(0);
  Sleep(INFINITE);  // until Ctrl+Break
  return true;
}();

constexpr DWORD USER_INPUT_MODE = ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS |
                                  ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
constexpr UINT USER_CODE_PAGE = 850;

class ConsoleWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    // Inheritable: they are the child's standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, OPEN_EXISTING, 0, nullptr);
    out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetConsoleMode(in, USER_INPUT_MODE));
    ASSERT_TRUE(GetConsoleMode(out, &user_output_mode));
    SetConsoleMode(out, user_output_mode & ~DWORD(ENABLE_VIRTUAL_TERMINAL_PROCESSING));
    GetConsoleMode(out, &user_output_mode);
    ASSERT_TRUE(SetConsoleOutputCP(USER_CODE_PAGE));
  }
  void TearDown() override {
    CloseHandle(in);
    CloseHandle(out);
    FreeConsole();
  }

  // Starts this program as the child on the same console, in a process
  // group of its own, and waits until it has set the console up.
  PROCESS_INFORMATION start_child(const char* how) {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
    SetEnvironmentVariableA("SAYVEL_TEST_CONSOLE_CHILD", how);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                             nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("SAYVEL_TEST_CONSOLE_CHILD", nullptr);
    EXPECT_TRUE(ok);
    return pi;
  }
  // The child turns QuickEdit off first and sets the code page last: the
  // whole set-up is done once the code page is UTF-8.
  bool wait_for_child_setup() {
    return pump_until([&] {
      return !(input_mode() & ENABLE_QUICK_EDIT_MODE) && GetConsoleOutputCP() == CP_UTF8;
    });
  }
  DWORD input_mode() {
    DWORD mode = 0;
    GetConsoleMode(in, &mode);
    return mode;
  }
  DWORD output_mode() {
    DWORD mode = 0;
    GetConsoleMode(out, &mode);
    return mode;
  }
  void expect_user_modes() {
    EXPECT_EQ(input_mode(), USER_INPUT_MODE);
    EXPECT_EQ(output_mode(), user_output_mode);
    EXPECT_EQ(GetConsoleOutputCP(), USER_CODE_PAGE);
  }

  HANDLE in = INVALID_HANDLE_VALUE;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD user_output_mode = 0;
};

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(ConsoleWin32, QuickEditOffEscapesOnAndUtf8WhileRunning) {
  PROCESS_INFORMATION child = start_child("wait");
  ASSERT_TRUE(wait_for_child_setup());
  EXPECT_TRUE(input_mode() & ENABLE_EXTENDED_FLAGS);
  EXPECT_TRUE(input_mode() & ENABLE_LINE_INPUT);  // the rest as it was
  EXPECT_TRUE(output_mode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  TerminateProcess(child.hProcess, 0);
  WaitForSingleObject(child.hProcess, 10000);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
}

// The two ways out of sayvel.exe: Ctrl+Break (or Ctrl+C, or closing the
// console), and the program ending itself through std::_Exit (Quit,
// SIGTERM). Wine 8 delivers no console control events to another process
// (GenerateConsoleCtrlEvent fails with error 6) and runs no TLS callback
// of an executable at its exit, so both need Windows.
TEST_F(ConsoleWin32, EarlierModesBackAfterCtrlBreak) {
  if (under_wine()) GTEST_SKIP() << "wine delivers no console control events";
  PROCESS_INFORMATION child = start_child("wait");
  ASSERT_TRUE(wait_for_child_setup());
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId)) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
  expect_user_modes();
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
}

TEST_F(ConsoleWin32, EarlierModesBackAfterTheProgramEndsItself) {
  if (under_wine()) GTEST_SKIP() << "wine runs no TLS callback of an executable at its exit";
  PROCESS_INFORMATION child = start_child("exit");
  EXPECT_EQ(WaitForSingleObject(child.hProcess, 10000), WAIT_OBJECT_0);
  expect_user_modes();
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
}

}  // namespace
}  // namespace sayvel
