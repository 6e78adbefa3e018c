// Paste on Windows: the text goes on the clipboard as CF_UNICODETEXT, the
// Ctrl+V chord goes to the focused application through SendInput, and the
// earlier clipboard text is put back 0.15 s later.
//
// The chord is sent with the scan codes of its keys (remote-desktop
// clients forward scan codes, not virtual keys), in one SendInput call
// together with the key-ups and key-downs that make it exactly Ctrl+V
// whatever modifiers the user holds (core/hotkey_win decides them from the
// hook's record): a transcription often ends while the user already holds
// the hotkey for the next dictation, and Ctrl+Alt+V is no paste. SendInput
// sends wherever the mouse pointer rests; it has no abort in the corners.
//
// The clipboard is opened for a message-only window on a thread of its own
// that serves its messages, so that a program emptying the clipboard after
// us is not kept waiting for the owner's answer; another program may hold
// the clipboard for a moment, so opening it is retried for about 0.5 s.
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/base/log.h"
#include "core/windows/hotkey_win.h"
#include "platform/paste.h"
#include "windows/keys_win32.h"
#include "windows/win32.h"

namespace sayvel::paste {

namespace {

constexpr auto OPEN_RETRY_FOR = std::chrono::milliseconds(500);
constexpr auto OPEN_RETRY_STEP = std::chrono::milliseconds(10);
constexpr auto BEFORE_CHORD = std::chrono::milliseconds(50);
constexpr auto BEFORE_RESTORE = std::chrono::milliseconds(150);

std::mutex g_paste_mutex;  // one paste at a time, so restores never cross

HWND owner_window() {
  static HWND window = [] {
    std::promise<HWND> made;
    auto result = made.get_future();
    std::thread([made = std::move(made)]() mutable {
      HWND hwnd = CreateWindowExW(0, L"STATIC", L"Sayvel clipboard", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, GetModuleHandleW(nullptr), nullptr);
      made.set_value(hwnd);
      if (!hwnd) return;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    }).detach();
    return result.get();
  }();
  return window;
}

// The clipboard, open while the object lives.
class OpenClipboardGuard {
 public:
  OpenClipboardGuard() {
    HWND owner = owner_window();
    auto until = std::chrono::steady_clock::now() + OPEN_RETRY_FOR;
    for (;;) {
      if (OpenClipboard(owner)) {
        open_ = true;
        return;
      }
      error_ = GetLastError();
      if (std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(OPEN_RETRY_STEP);
    }
  }
  ~OpenClipboardGuard() {
    if (open_) CloseClipboard();
  }
  OpenClipboardGuard(const OpenClipboardGuard&) = delete;
  OpenClipboardGuard& operator=(const OpenClipboardGuard&) = delete;
  bool open() const { return open_; }
  DWORD error() const { return error_; }

 private:
  bool open_ = false;
  DWORD error_ = 0;
};

// The clipboard's text; nothing when it holds none or cannot be read.
std::optional<std::wstring> read_text() {
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return std::nullopt;
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  if (!data) return std::nullopt;
  const auto* chars = static_cast<const wchar_t*>(GlobalLock(data));
  if (!chars) return std::nullopt;
  size_t units = GlobalSize(data) / sizeof(wchar_t);
  std::wstring text(chars, wcsnlen(chars, units));
  GlobalUnlock(data);
  return text;
}

// Replaces the clipboard's content with `text`; the reason on failure.
std::optional<std::string> write_text(const std::wstring& text) {
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return "cannot open the clipboard: " + win::error_text(clipboard.error());
  if (!EmptyClipboard()) return "cannot empty the clipboard: " + win::error_text(GetLastError());
  size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return "out of memory for the clipboard: " + win::error_text(GetLastError());
  void* target = GlobalLock(memory);
  std::memcpy(target, text.c_str(), bytes);
  GlobalUnlock(memory);
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    DWORD code = GetLastError();
    GlobalFree(memory);  // still ours: the clipboard did not take it
    return "cannot set the clipboard text: " + win::error_text(code);
  }
  return std::nullopt;
}

}  // namespace

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  std::lock_guard lock(g_paste_mutex);
  std::wstring saved;
  if (restore_clipboard) saved = read_text().value_or(L"");

  if (auto error = write_text(win::widen(text)))
    throw std::runtime_error("Could not put the text on the clipboard: " + *error);
  std::this_thread::sleep_for(BEFORE_CHORD);

  if (!GetForegroundWindow())
    return delivery::PasteResult::not_pasted("no window has the keyboard focus");
  auto strokes = hotkey_win::paste_chord(
      keys_win32::held_modifiers(), static_cast<int>(MapVirtualKeyW(VK_CONTROL, MAPVK_VK_TO_VSC)),
      static_cast<int>(MapVirtualKeyW('V', MAPVK_VK_TO_VSC)));
  if (keys_win32::send(strokes) != strokes.size())
    return delivery::PasteResult::not_pasted("the paste keystroke could not be sent: " +
                                             win::error_text(GetLastError()));

  if (!restore_clipboard) return delivery::PasteResult::pasted();
  std::this_thread::sleep_for(BEFORE_RESTORE);
  if (auto error = write_text(saved)) return delivery::PasteResult::restore_failed(*error);
  return delivery::PasteResult::pasted();
}

bool set_clipboard_text(const std::string& text) {
  std::lock_guard lock(g_paste_mutex);
  if (auto error = write_text(win::widen(text))) {
    log::get("sayvel.tray").warning("Could not put the text on the clipboard: " + *error);
    return false;
  }
  return true;
}

}  // namespace sayvel::paste
