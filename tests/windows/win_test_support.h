// Helpers of the Win32 back-end tests under wine: a window of the test's
// own with an edit control and a menu bar that records the key messages
// it gets, the user's key events through SendInput (unmarked, as the hook
// sees a real keyboard), the clipboard, wine's notepad, and X commands
// (xdotool, xte) run from inside the test as the user's hands.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "windows/win32.h"

namespace sayvel::testing {

using namespace std::chrono_literals;

// Serves the calling thread's messages until `done` or the time is up.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = 5000ms) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}
inline void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// Runs `work` on a thread of its own while this thread serves its
// windows, and returns when it has finished.
inline void run_while_pumping(const std::function<void()>& work) {
  std::exception_ptr failure;
  bool finished = false;
  std::mutex m;
  std::thread t([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard l(m);
    finished = true;
  });
  pump_until(
      [&] {
        std::lock_guard l(m);
        return finished;
      },
      20000ms);
  t.join();
  if (failure) std::rethrow_exception(failure);
}

// One key event as a keyboard would make it (no marker).
inline void user_key(int vk, bool up, bool extended = false) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = static_cast<WORD>(vk);
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (extended ? KEYEVENTF_EXTENDEDKEY : 0);
  ASSERT_EQ(SendInput(1, &in, sizeof(in)), 1u);
}

// A top-level window with a menu bar and an edit control that fills it;
// it records the key messages of the edit control and the menu activations
// (SC_KEYMENU) of the window.
class TestWindow {
 public:
  explicit TestWindow(const wchar_t* title = L"Sayvel test window") {
    WNDCLASSW wc{};
    wc.lpfnWndProc = frame_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"SayvelTestFrame";
    RegisterClassW(&wc);
    HMENU menu = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuW(file, MF_STRING, 1, L"&Open");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(file), L"&File");
    frame_ = CreateWindowExW(0, L"SayvelTestFrame", title, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                             400, 300, nullptr, menu, wc.hInstance, nullptr);
    SetWindowLongPtrW(frame_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    edit_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 0, 0, 380, 200,
                            frame_, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    edit_proc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(edit_hook)));
    focus();
  }
  ~TestWindow() { DestroyWindow(frame_); }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  void focus() {
    SetForegroundWindow(frame_);
    SetFocus(edit_);
    pump_until([&] { return GetForegroundWindow() == frame_; }, 2000ms);
    pump_for(100ms);
  }
  HWND frame() const { return frame_; }
  HWND edit() const { return edit_; }
  std::wstring text() const { return window_text(edit_); }
  void clear() {
    SetWindowTextW(edit_, L"");
    keys.clear();
    trace.clear();
    menu_activations = 0;
  }

  static std::wstring window_text(HWND hwnd) {
    wchar_t buffer[4096] = {};
    SendMessageW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
    return buffer;
  }

  // The key messages of the edit control as "down 12", "up E8" (virtual
  // key in hexadecimal; system key or not alike: wine varies there).
  std::vector<std::string> keys;
  std::string trace;  // the same messages as text, for failure messages
  int menu_activations = 0;
  // A busy application: its UI thread takes this long before it reads
  // the clipboard on a paste.
  int paste_delay_ms = 0;
  // Run on the window's thread once the edit control has pasted.
  std::function<void()> after_paste;

 private:
  static LRESULT CALLBACK frame_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_SYSCOMMAND && (w & 0xFFF0) == SC_KEYMENU) {
      ++self->menu_activations;
      self->trace += "SC_KEYMENU; ";
      return 0;  // counted, not entered: the test goes on typing
    }
    if (self && msg == WM_SETFOCUS) SetFocus(self->edit_);
    return DefWindowProcW(hwnd, msg, w, l);
  }
  static LRESULT CALLBACK edit_hook(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) {
      char stroke[16];
      std::snprintf(stroke, sizeof stroke, "%s %02X",
                    (msg == WM_KEYUP || msg == WM_SYSKEYUP) ? "up" : "down", static_cast<int>(w));
      self->keys.push_back(stroke);
      char line[64];
      std::snprintf(line, sizeof line, "%s%s %02X%s; ", msg >= WM_SYSKEYDOWN ? "sys" : "",
                    (msg == WM_KEYUP || msg == WM_SYSKEYUP) ? "up" : "down", static_cast<int>(w),
                    (l >> 30) & 1 ? " (repeat)" : "");
      self->trace += line;
    }
    if (msg == WM_PASTE && self->paste_delay_ms > 0)
      Sleep(static_cast<DWORD>(self->paste_delay_ms));
    LRESULT result = CallWindowProcW(self->edit_proc_, hwnd, msg, w, l);
    if (msg == WM_PASTE && self->after_paste) self->after_paste();
    return result;
  }

  HWND frame_ = nullptr;
  HWND edit_ = nullptr;
  WNDPROC edit_proc_ = nullptr;
};

// A low-level keyboard hook (`proc`) on a thread of its own, whose message
// loop its calls need; installed once the constructor returns, removed
// once the destructor has.
class KeyboardHookThread {
 public:
  explicit KeyboardHookThread(HOOKPROC proc) {
    std::promise<DWORD> started;
    auto thread_id = started.get_future();
    thread_ = std::thread([proc, started = std::move(started)]() mutable {
      HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, proc, GetModuleHandleW(nullptr), 0);
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
      started.set_value(GetCurrentThreadId());
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      UnhookWindowsHookEx(hook);
    });
    thread_id_ = thread_id.get();
  }
  ~KeyboardHookThread() {
    PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  KeyboardHookThread(const KeyboardHookThread&) = delete;
  KeyboardHookThread& operator=(const KeyboardHookThread&) = delete;

 private:
  std::thread thread_;
  DWORD thread_id_ = 0;
};

// Every key event of the session in input order, the program's own marked
// ones included, from a low-level hook of the test's own: entries like
// "down A5", "up E8".
class KeyTrace {
 public:
  KeyTrace() {
    instance() = this;
    hook_.emplace(proc);
  }
  ~KeyTrace() {
    hook_.reset();
    instance() = nullptr;
  }
  KeyTrace(const KeyTrace&) = delete;
  KeyTrace& operator=(const KeyTrace&) = delete;

  // The events of the keys in `vks`, in order.
  std::vector<std::string> of(std::initializer_list<int> vks) const {
    std::lock_guard l(mutex_);
    std::vector<std::string> out;
    for (const auto& [vk, line] : events_)
      for (int want : vks)
        if (vk == want) out.push_back(line);
    return out;
  }
  void clear() {
    std::lock_guard l(mutex_);
    events_.clear();
  }

 private:
  static KeyTrace*& instance() {
    static KeyTrace* current = nullptr;
    return current;
  }
  static LRESULT CALLBACK proc(int code, WPARAM w, LPARAM l) {
    if (code == HC_ACTION && instance()) {
      const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(l);
      char line[16];
      std::snprintf(line, sizeof line, "%s %02X", (k->flags & LLKHF_UP) ? "up" : "down",
                    static_cast<int>(k->vkCode));
      std::lock_guard lock(instance()->mutex_);
      instance()->events_.push_back({static_cast<int>(k->vkCode), line});
    }
    return CallNextHookEx(nullptr, code, w, l);
  }

  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> events_;
  std::optional<KeyboardHookThread> hook_;
};

inline std::wstring clipboard_text() {
  std::wstring text;
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(10);
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      text = chars;
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

inline void set_clipboard_text(const std::wstring& text) {
  for (int i = 0; i < 50 && !OpenClipboard(nullptr); ++i) Sleep(10);
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  std::memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
}

// Runs a shell command of the machine wine runs on (xdotool, xte), and
// returns once it has ended: wine starts Unix programs but does not wait
// for them, so the command leaves a file behind when it is done.
inline bool run_unix(const std::string& command, std::chrono::milliseconds limit = 10000ms) {
  static int counter = 0;
  std::string marker =
      "/tmp/sayvel-wine-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
  std::wstring marker_win = L"Z:" + win::widen(marker);
  for (auto& c : marker_win)
    if (c == L'/') c = L'\\';
  std::wstring cmd =
      L"/bin/sh -c \"" + win::widen(command) + L"; touch " + win::widen(marker) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  bool done = pump_until(
      [&] { return GetFileAttributesW(marker_win.c_str()) != INVALID_FILE_ATTRIBUTES; }, limit);
  DeleteFileW(marker_win.c_str());
  return done;
}

// Starts this test program again, as a child playing another process
// (what it does told by the environment as it is now), and waits until it
// has set the event `ready` or has ended: true once it is ready.
inline bool start_self(HANDLE ready, PROCESS_INFORMATION& info) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return false;
  HANDLE both[2] = {ready, info.hProcess};
  return WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
}

// A program of the wine prefix (notepad) with its main window; ended
// when the object goes.
class WineProgram {
 public:
  WineProgram(const std::wstring& command_line, const wchar_t* window_class) {
    std::wstring cmd = command_line;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi_))
      return;
    WaitForInputIdle(pi_.hProcess, 5000);
    pump_until(
        [&] {
          window_ = find(window_class);
          return window_ != nullptr && IsWindowVisible(window_);
        },
        10000ms);
  }
  ~WineProgram() {
    if (pi_.hProcess) {
      TerminateProcess(pi_.hProcess, 0);
      WaitForSingleObject(pi_.hProcess, 5000);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
  }
  WineProgram(const WineProgram&) = delete;
  WineProgram& operator=(const WineProgram&) = delete;

  HWND window() const { return window_; }
  DWORD pid() const { return pi_.dwProcessId; }
  std::wstring title() const {
    wchar_t buffer[512] = {};
    GetWindowTextW(window_, buffer, 512);
    return buffer;
  }
  // The child window of `cls` (notepad's "Edit").
  HWND child(const wchar_t* cls) const { return FindWindowExW(window_, nullptr, cls, nullptr); }

 private:
  HWND find(const wchar_t* cls) {
    struct Search {
      DWORD pid;
      const wchar_t* cls;
      HWND found;
    } search{pi_.dwProcessId, cls, nullptr};
    EnumWindows(
        [](HWND hwnd, LPARAM l) -> BOOL {
          auto* s = reinterpret_cast<Search*>(l);
          DWORD pid = 0;
          GetWindowThreadProcessId(hwnd, &pid);
          wchar_t name[128] = {};
          GetClassNameW(hwnd, name, 128);
          if (pid == s->pid && wcscmp(name, s->cls) == 0) {
            s->found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  PROCESS_INFORMATION pi_{};
  HWND window_ = nullptr;
};

}  // namespace sayvel::testing
