// Paste on Windows: the text goes on the clipboard as CF_UNICODETEXT, the
// Ctrl+V chord goes to the focused application through SendInput, and the
// earlier clipboard text is put back once the application has read the
// text. The text is put there by delayed rendering (SetClipboardData with
// no data): the system asks our owner window for it (WM_RENDERFORMAT)
// when a program reads it, and the read is classed by the process of the
// window that has the clipboard open (core/delivery_win): only the
// foreground window's process (or one of its child windows'), or a reader
// that cannot be told, ends the wait. A clipboard listener reads at every
// change: a process that read before the chord is such a monitor, and a
// process given the text once is not given it again, so the offer stays
// unrendered for the target; another program's first read after the
// chord is served and the text offered afresh. The restore comes at the
// earliest 0.15 s after the chord; a text nobody ended the wait for by
// READ_LIMIT is not pasted and stays on the clipboard; the earlier
// clipboard never goes back over another program's copy (it emptied the
// clipboard: WM_DESTROYCLIPBOARD not of our doing, or it owns it now).
// Without the restore (the remote route) the text is set at once, before
// the chord, so that nothing changes the clipboard after it. A text still
// unrendered when the program ends is rendered by render_pending_text
// (paste_win32.h), which every exit path calls.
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
#include <set>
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
#include "windows/integrity_win32.h"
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

// Whether the keystroke can reach the foreground window.
delivery_win::Target foreground_target(HWND window) {
  if (!window) return delivery_win::classify(false, std::nullopt, 0);
  return delivery_win::classify(true, integrity_win32::level_of_window(window),
                                integrity_win32::level_of(GetCurrentProcess()));
}

// The text offered by delayed rendering, and how often it was rendered;
// guarded by g_pending_mutex (a leaf: nothing else is taken under it).
std::mutex g_pending_mutex;
std::condition_variable g_rendered;
std::optional<std::wstring> g_pending;
std::uint64_t g_renders = 0;

// Who has read the text of the paste under way, by process, and what the
// paste waits for; guarded by g_pending_mutex. A process given the text
// once is not given it again (it has it): its read of a fresh offer then
// leaves the text unrendered, so that the target's read is still seen.
struct Reading {
  bool chord_sent = false;
  std::set<std::uint32_t> foreground;    // the target's processes, at the chord
  std::set<std::uint32_t> before_chord;  // who read before the chord
  std::set<std::uint32_t> served;        // who has been given the text
  bool target_read = false;              // the target's, or an unidentified, read
  bool offer_again = false;              // another program read after the chord
  bool taken = false;                    // another program emptied the clipboard
};
Reading g_reading;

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

// A program reads the text that the paste offered: it is rendered for
// it, and its read classed (core/delivery_win) by the process of the
// window that has the clipboard open.
void render_for_reader() {
  DWORD pid = 0;
  if (HWND opener = GetOpenClipboardWindow()) GetWindowThreadProcessId(opener, &pid);
  bool render = true;
  {
    std::lock_guard lock(g_pending_mutex);
    Reading& r = g_reading;
    if (!r.chord_sent) {
      if (pid) r.before_chord.insert(pid);
      render = !pid || r.served.insert(pid).second;
    } else if (delivery::ends_wait(
                   delivery_win::classify_reader(pid, r.foreground, r.before_chord))) {
      r.target_read = true;
    } else if (r.served.insert(pid).second) {
      r.offer_again = true;
    } else {
      render = false;
    }
  }
  if (render) render_pending();
  g_rendered.notify_all();
}

LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_RENDERFORMAT:
      if (w == CF_UNICODETEXT) render_for_reader();
      return 0;
    case WM_RENDERALLFORMATS:
      // Still the owner: the program ends with a text still unread.
      if (OpenClipboard(hwnd)) {
        if (GetClipboardOwner() == hwnd) render_pending();
        CloseClipboard();
      }
      return 0;
    case WM_DESTROYCLIPBOARD: {
      // Emptied by another program (not by us, who open the clipboard
      // for this window): our text is gone from it.
      const bool ours = GetOpenClipboardWindow() == hwnd;
      {
        std::lock_guard lock(g_pending_mutex);
        g_pending.reset();
        if (!ours) g_reading.taken = true;
      }
      g_rendered.notify_all();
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
// A full-screen CF_DIB of a 2560x1440 screen is 14.7 MB.
constexpr size_t KEPT_SIZE_CAP = 32 * 1024 * 1024;
// The time the earlier clipboard's owner is given for the kept kinds,
// from the start of the save: an owner renders each kind when asked, and a
// slow one must not hold the paste up. (A call into an owner that hangs
// cannot be cut short: the system waits for its answer.)
constexpr auto KEPT_TIME_CAP = std::chrono::milliseconds(100);

// The marks that keep a content (a password manager's) out of the
// clipboard history, off the cloud clipboard and away from monitors: small,
// always kept with the text.
std::vector<UINT> mark_formats() {
  return {RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing"),
          RegisterClipboardFormatW(L"CanIncludeInClipboardHistory"),
          RegisterClipboardFormatW(L"CanUploadToCloudClipboard")};
}

// The kinds kept besides the text: an image, a file list with the effect
// its copy asked for (without it a Cut becomes a Copy), HTML.
std::vector<UINT> kept_formats() {
  return {CF_DIB, RegisterClipboardFormatW(L"PNG"), CF_HDROP,
          RegisterClipboardFormatW(L"Preferred DropEffect"),
          RegisterClipboardFormatW(L"HTML Format")};
}

// One format's bytes, when the clipboard (open) has it.
std::optional<std::string> format_bytes(UINT format) {
  if (!IsClipboardFormatAvailable(format)) return std::nullopt;
  HANDLE data = GetClipboardData(format);
  if (!data) return std::nullopt;
  const void* memory = GlobalLock(data);
  if (!memory) return std::nullopt;
  std::string bytes(static_cast<const char*>(memory), GlobalSize(data));
  GlobalUnlock(data);
  return bytes;
}

// The clipboard's text, its marks and its kept kinds; the text alone is
// nothing when it holds none or cannot be read. The kinds come back only
// all together, within KEPT_TIME_CAP and KEPT_SIZE_CAP (else the text and
// its marks alone, logged at INFO).
Saved read_saved() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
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
  for (UINT format : mark_formats())
    if (auto bytes = format_bytes(format)) saved.extra.emplace_back(format, std::move(*bytes));
  const size_t marks = saved.extra.size();
  const char* dropped = nullptr;
  size_t total = 0;
  for (UINT format : kept_formats()) {
    if (!IsClipboardFormatAvailable(format)) continue;
    if (Clock::now() - start >= KEPT_TIME_CAP) {
      dropped = "its owner was too slow to hand it over";
      break;
    }
    auto bytes = format_bytes(format);
    if (!bytes) continue;
    if (total + bytes->size() > KEPT_SIZE_CAP) {
      dropped = "it is too large to keep";
      break;
    }
    total += bytes->size();
    saved.extra.emplace_back(format, std::move(*bytes));
  }
  if (!dropped && saved.extra.size() > marks && Clock::now() - start > KEPT_TIME_CAP)
    dropped = "its owner was too slow to hand it over";
  if (dropped) {
    saved.extra.resize(marks);
    log::get("sayvel.paste")
        .info(std::string("Only the earlier clipboard's text comes back \u2014 ") + dropped);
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

// Another program owns the clipboard now: nothing is put back over its
// copy.
constexpr const char* TAKEN_SINCE = "taken";

// Puts an earlier clipboard back: its text (the empty text when it had
// neither text nor a kept kind) and its kept kinds, only while the
// clipboard still holds our text (TAKEN_SINCE when another program has
// taken it). The reason on failure.
std::optional<std::string> write_saved(const Saved& saved) {
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return "cannot open the clipboard: " + win::error_text(clipboard.error());
  if (GetClipboardOwner() != owner_window()) return std::string(TAKEN_SINCE);
  if (!EmptyClipboard()) return "cannot empty the clipboard: " + win::error_text(GetLastError());
  if (saved.extra.empty() && !saved.text) {
    if (HGLOBAL memory = text_memory(L"")) {
      if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
    }
  }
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

// Offers `text` on the clipboard, by delayed rendering when `delayed`
// (nothing is copied until a program reads it), else at once. A delayed
// offer the clipboard refuses becomes a text set at once. The reason on
// failure.
std::optional<std::string> offer_text(const std::wstring& text, bool delayed) {
  OpenClipboardGuard clipboard;
  if (!clipboard.open()) return "cannot open the clipboard: " + win::error_text(clipboard.error());
  if (!EmptyClipboard()) return "cannot empty the clipboard: " + win::error_text(GetLastError());
  {
    std::lock_guard lock(g_pending_mutex);
    g_pending = text;  // after EmptyClipboard, whose WM_DESTROYCLIPBOARD clears it
  }
  // A delayed offer's result is no handle either way: whether the format
  // is now on the clipboard tells.
  if (delayed) SetClipboardData(CF_UNICODETEXT, nullptr);
  if (!delayed || !IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    HGLOBAL memory = text_memory(text);
    if (!memory) return "out of memory for the clipboard: " + win::error_text(GetLastError());
    if (!SetClipboardData(CF_UNICODETEXT, memory)) {
      DWORD code = GetLastError();
      GlobalFree(memory);
      std::lock_guard lock(g_pending_mutex);
      g_pending.reset();
      return "cannot set the clipboard text: " + win::error_text(code);
    }
    std::lock_guard lock(g_pending_mutex);
    g_pending.reset();  // on the clipboard: nothing left to render
  }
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

// The processes of the foreground window and of its child windows (a
// packaged app's frame is ApplicationFrameHost's, its content the app's).
std::set<std::uint32_t> foreground_processes(HWND foreground) {
  std::set<std::uint32_t> pids;
  DWORD pid = 0;
  if (GetWindowThreadProcessId(foreground, &pid) && pid) pids.insert(pid);
  EnumChildWindows(
      foreground,
      [](HWND child, LPARAM into) -> BOOL {
        DWORD child_pid = 0;
        if (GetWindowThreadProcessId(child, &child_pid) && child_pid)
          reinterpret_cast<std::set<std::uint32_t>*>(into)->insert(child_pid);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&pids));
  return pids;
}

}  // namespace

delivery::PasteResult paste(const std::string& text, bool restore_clipboard) {
  using Clock = std::chrono::steady_clock;
  std::lock_guard lock(g_paste_mutex);
  Saved saved;
  if (restore_clipboard) saved = read_saved();

  const std::wstring wide = win::widen(text);
  {
    std::lock_guard pending(g_pending_mutex);
    g_reading = Reading{};
  }
  std::uint64_t before = renders();
  // Without the restore (a remote-desktop client has the focus) the text
  // is on the clipboard before the chord: a change after it would make
  // such a client show its own clipboard selection.
  if (auto error = offer_text(wide, restore_clipboard))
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
  // that the target's read is seen (the monitor is not given it again).
  if (restore_clipboard && renders() != before) offer_text(wide, true);
  {
    std::lock_guard pending(g_pending_mutex);
    g_reading.foreground = foreground_processes(foreground);
    g_reading.chord_sent = true;
  }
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
  if (!restore_clipboard) return delivery::PasteResult::pasted();
  bool read = false, taken = false;
  for (;;) {
    bool offer_again = false;
    {
      std::unique_lock pending(g_pending_mutex);
      g_rendered.wait_until(pending, sent + READ_LIMIT, [&] {
        return g_reading.target_read || g_reading.taken || g_reading.offer_again;
      });
      read = g_reading.target_read;
      taken = g_reading.taken;
      offer_again = std::exchange(g_reading.offer_again, false);
    }
    // Another program read after the chord and has the data: the text
    // is offered afresh, so that the target's read is still seen.
    if (read || taken || !offer_again || Clock::now() >= sent + READ_LIMIT) break;
    if (offer_text(wide, true)) break;
  }
  if (auto outcome = delivery::without_restore(read, taken)) {
    if (!taken) render_now();  // the text stays, for the user's own paste
    return *outcome;
  }
  std::this_thread::sleep_until(sent + BEFORE_RESTORE);
  if (auto error = write_saved(saved)) {
    if (*error == TAKEN_SINCE) return delivery::PasteResult::pasted();
    render_now();  // the text stays: better than an empty clipboard
    return delivery::PasteResult::restore_failed(*error);
  }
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

namespace sayvel::paste_win32 {

void render_pending_text() {
  paste::render_now();
}

}  // namespace sayvel::paste_win32
