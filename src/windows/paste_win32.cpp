// Paste on Windows: the text goes on the clipboard as CF_UNICODETEXT, the
// Ctrl+V chord goes to the focused application through SendInput, and the
// earlier clipboard text is put back once the application has read the
// text. The text is put there by delayed rendering (SetClipboardData with
// no data): the system asks our owner window for it (WM_RENDERFORMAT) when
// a program first reads it, and that first read after the chord is the
// target's. The restore comes at the earliest 0.15 s and at the latest
// READ_LIMIT after the chord. A read before the chord is a clipboard
// monitor's; the data is then on the clipboard and a later read would go
// unseen, so the text is offered once more, delayed, just before the
// chord. A text still unrendered when the program ends is rendered by
// render_pending_text (paste_win32.h), which every exit path calls.
//
// Before the chord the foreground window is checked (core/delivery_win):
// with none, or one of a program running as administrator (which drops
// injected keys while SendInput reports success), no keys are sent, the
// text stays on the clipboard, and the user is told once per such window.
//
// The text carries the formats that keep it out of the clipboard history
// and the cloud clipboard; the user's restored contents never do.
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
#include "windows/paste_win32.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/log.h"
#include "core/windows/delivery_win.h"
#include "core/windows/hotkey_win.h"
#include "core/windows/key_state_win.h"
#include "platform/paste.h"
#include "platform/session.h"
#include "windows/keys_win32.h"
#include "windows/win32.h"

namespace sayvel::paste {

namespace {

constexpr auto OPEN_RETRY_FOR = std::chrono::milliseconds(500);
constexpr auto OPEN_RETRY_STEP = std::chrono::milliseconds(10);
constexpr auto BEFORE_CHORD = std::chrono::milliseconds(50);
constexpr auto BEFORE_RESTORE = std::chrono::milliseconds(150);
constexpr auto READ_LIMIT = std::chrono::seconds(2);

std::mutex g_paste_mutex;         // one paste at a time, so restores never cross
delivery_win::Notices g_notices;  // guarded by g_paste_mutex

// The integrity level of `process`'s token; nothing when it cannot be
// read (a more privileged process refuses us its token).
std::optional<std::uint32_t> integrity_level(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  std::optional<std::uint32_t> level;
  DWORD size = 0;
  GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size && GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) {
    auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
    DWORD count = *GetSidSubAuthorityCount(label->Label.Sid);
    if (count > 0) level = *GetSidSubAuthority(label->Label.Sid, count - 1);
  }
  CloseHandle(token);
  return level;
}

// Whether the keystroke can reach the foreground window.
delivery_win::Target foreground_target(HWND window) {
  if (!window) return delivery_win::classify(false, std::nullopt, 0);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  std::optional<std::uint32_t> theirs;
  if (HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {
    theirs = integrity_level(process);
    CloseHandle(process);
  }
  return delivery_win::classify(true, theirs, integrity_level(GetCurrentProcess()));
}

// The text offered by delayed rendering, and how often it was rendered;
// guarded by g_pending_mutex (a leaf: nothing else is taken under it).
std::mutex g_pending_mutex;
std::condition_variable g_rendered;
std::optional<std::wstring> g_pending;
std::uint64_t g_renders = 0;

HGLOBAL global_copy(const void* data, size_t bytes) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (!memory) return nullptr;
  std::memcpy(GlobalLock(memory), data, bytes);
  GlobalUnlock(memory);
  return memory;
}

HGLOBAL text_memory(const std::wstring& text) {
  return global_copy(text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

// Renders the pending text onto the clipboard; the clipboard is open (the
// system opened it for WM_RENDERFORMAT, or the caller did).
void render_pending() {
  std::lock_guard lock(g_pending_mutex);
  if (!g_pending) return;
  if (HGLOBAL memory = text_memory(*g_pending)) {
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  }
  ++g_renders;
  g_rendered.notify_all();
}

LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_RENDERFORMAT:
      if (w == CF_UNICODETEXT) render_pending();
      return 0;
    case WM_RENDERALLFORMATS:
      // Still the owner: the program ends with a text still unread.
      if (OpenClipboard(hwnd)) {
        if (GetClipboardOwner() == hwnd) render_pending();
        CloseClipboard();
      }
      return 0;
    case WM_DESTROYCLIPBOARD: {
      std::lock_guard lock(g_pending_mutex);
      g_pending.reset();
      return 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

HWND owner_window() {
  static HWND window = [] {
    std::promise<HWND> made;
    auto result = made.get_future();
    std::thread([made = std::move(made)]() mutable {
      WNDCLASSW wc{};
      wc.lpfnWndProc = owner_proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"SayvelClipboardOwner";
      RegisterClassW(&wc);
      HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Sayvel clipboard", 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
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

// An earlier clipboard as the paste keeps it: its text, and the kinds
// kept besides it (an image, a file list, HTML), each by format with its
// bytes.
struct Saved {
  std::optional<std::wstring> text;
  std::vector<std::pair<UINT, std::string>> extra;
};

// What an earlier clipboard may cost besides its text, all kinds together.
constexpr size_t KEPT_SIZE_CAP = 8 * 1024 * 1024;

// The marks that keep a copy out of the clipboard history and the cloud
// clipboard (a password manager's) come back with it, so that the restore
// does not put it into the history.
std::vector<UINT> kept_formats() {
  return {CF_DIB,
          RegisterClipboardFormatW(L"PNG"),
          CF_HDROP,
          RegisterClipboardFormatW(L"HTML Format"),
          RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"),
          RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"),
          RegisterClipboardFormatW(L"CanUploadToCloudClipboard")};
}

// The clipboard's text and kept kinds; the text alone is nothing when it
// holds none or cannot be read.
Saved read_saved() {
  Saved saved;
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return saved;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
      size_t units = GlobalSize(data) / sizeof(wchar_t);
      saved.text = std::wstring(chars, wcsnlen(chars, units));
      GlobalUnlock(data);
    }
  }
  size_t total = 0;
  for (UINT format : kept_formats()) {
    if (!IsClipboardFormatAvailable(format)) continue;
    HANDLE data = GetClipboardData(format);
    if (!data) continue;
    size_t bytes = GlobalSize(data);
    if (total + bytes > KEPT_SIZE_CAP) {
      log::get("sayvel.paste")
          .info(
              "A kind of the earlier clipboard is too large to keep \u2014 "
              "it does not come back");
      continue;
    }
    if (const void* memory = GlobalLock(data)) {
      saved.extra.emplace_back(format, std::string(static_cast<const char*>(memory), bytes));
      total += bytes;
      GlobalUnlock(data);
    }
  }
  return saved;
}

// Replaces the clipboard's content with `text`; the reason on failure.
std::optional<std::string> write_text(const std::wstring& text) {
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return "cannot open the clipboard: " + win::error_text(clipboard.error());
  if (!EmptyClipboard()) return "cannot empty the clipboard: " + win::error_text(GetLastError());
  HGLOBAL memory = text_memory(text);
  if (!memory) return "out of memory for the clipboard: " + win::error_text(GetLastError());
  if (!SetClipboardData(CF_UNICODETEXT, memory)) {
    DWORD code = GetLastError();
    GlobalFree(memory);  // still ours: the clipboard did not take it
    return "cannot set the clipboard text: " + win::error_text(code);
  }
  return std::nullopt;
}

// Puts an earlier clipboard back: its text (the empty text when it had
// neither text nor a kept kind) and its kept kinds. The reason on failure.
std::optional<std::string> write_saved(const Saved& saved) {
  if (saved.extra.empty()) return write_text(saved.text.value_or(L""));
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return "cannot open the clipboard: " + win::error_text(clipboard.error());
  if (!EmptyClipboard()) return "cannot empty the clipboard: " + win::error_text(GetLastError());
  if (saved.text) {
    if (HGLOBAL memory = text_memory(*saved.text)) {
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    }
  }
  for (const auto& [format, bytes] : saved.extra) {
    HGLOBAL memory = global_copy(bytes.data(), bytes.size());
    if (!memory) return "out of memory for the clipboard: " + win::error_text(GetLastError());
    if (!SetClipboardData(format, memory)) {
      DWORD code = GetLastError();
      GlobalFree(memory);
      return "cannot put a kind of the earlier clipboard back: " + win::error_text(code);
    }
  }
  return std::nullopt;
}

// The formats that keep a text of ours out of the clipboard history
// (Win+V), off the cloud clipboard and away from clipboard monitors that
// honour them. The clipboard is open.
void set_exclusion_formats() {
  const DWORD zero = 0;
  for (const wchar_t* name : {L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"}) {
    if (HGLOBAL memory = global_copy(&zero, sizeof zero)) {
      if (!SetClipboardData(RegisterClipboardFormatW(name), memory)) GlobalFree(memory);
    }
  }
  if (HGLOBAL memory = global_copy(&zero, sizeof zero)) {
    if (!SetClipboardData(RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"),
                          memory))
      GlobalFree(memory);
  }
}

// Offers `text` by delayed rendering: nothing is copied until a program
// reads it. The reason on failure.
std::optional<std::string> offer_text(const std::wstring& text) {
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return "cannot open the clipboard: " + win::error_text(clipboard.error());
  if (!EmptyClipboard()) return "cannot empty the clipboard: " + win::error_text(GetLastError());
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending = text;  // after EmptyClipboard, whose WM_DESTROYCLIPBOARD clears it
  }
  SetClipboardData(CF_UNICODETEXT, nullptr);
  set_exclusion_formats();
  return std::nullopt;
}

std::uint64_t renders() {
  std::lock_guard lock(g_pending_mutex);
  return g_renders;
}

// Renders the text for good, so that it stays on the clipboard without us
// (a text that was not pasted, the end of the program).
void render_now() {
  {
    std::lock_guard lock(g_pending_mutex);
    if (!g_pending) return;
  }
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return;
  if (GetClipboardOwner() == owner_window()) render_pending();
}

}  // namespace

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard lock(g_paste_mutex);
  Saved saved;
  if (restore_clipboard) saved = read_saved();

  const std::wstring wide = win::widen(text);
  std::uint64_t before = renders();
  if (auto error = offer_text(wide))
    throw std::runtime_error("Could not put the text on the clipboard: " + *error);
  std::this_thread::sleep_for(BEFORE_CHORD);

  // Null for a moment while the focus passes between windows.
  HWND foreground = reinterpret_cast<HWND>(key_state_win::settled_foreground(
      [] { return reinterpret_cast<std::uintptr_t>(GetForegroundWindow()); },
      [](std::chrono::milliseconds step) { std::this_thread::sleep_for(step); }));
  auto target = foreground_target(foreground);
  if (target != delivery_win::Target::reachable) {
    render_now();
    if (target == delivery_win::Target::elevated &&
        g_notices.first_time(reinterpret_cast<std::uintptr_t>(foreground))) {
      std::thread([] { platform::show_alert(delivery_win::ELEVATED_NOTICE); }).detach();
    }
    return delivery::PasteResult::not_pasted(delivery_win::reason(target));
  }
  // Read before the chord: a monitor has the data; offer it afresh so
  // that the target's read is seen.
  if (restore_clipboard && renders() != before) offer_text(wide);
  before = renders();
  auto strokes = hotkey_win::paste_chord(
      keys_win32::held_modifiers(), static_cast<int>(MapVirtualKeyW(VK_CONTROL, MAPVK_VK_TO_VSC)),
      static_cast<int>(MapVirtualKeyW('V', MAPVK_VK_TO_VSC)));
  if (keys_win32::send(strokes) != strokes.size()) {
    DWORD code = GetLastError();
    render_now();
    return delivery::PasteResult::not_pasted("the paste keystroke could not be sent: " +
                                             win::error_text(code));
  }
  const auto sent = Clock::now();
  if (!restore_clipboard) {
    render_now();
    return delivery::PasteResult::pasted();
  }
  bool read;
  {
    std::unique_lock pending(g_pending_mutex);
    read = g_rendered.wait_until(pending, sent + READ_LIMIT, [&] { return g_renders != before; });
  }
  std::this_thread::sleep_until(sent + BEFORE_RESTORE);
  delivery::PasteResult result = delivery::PasteResult::pasted();
  if (auto error = write_saved(saved)) {
    render_now();  // the text stays: better than an empty clipboard
    result = delivery::PasteResult::restore_failed(*error);
  }
  result.unread = !read;
  return result;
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

namespace sayvel::paste_win32 {

void render_pending_text() {
  paste::render_now();
}

}  // namespace sayvel::paste_win32
