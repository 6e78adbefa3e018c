// The Windows key back-end: a low-level keyboard hook (WH_KEYBOARD_LL),
// which sees the key events of every application of the session and
// suppresses none of them.
//
// Three threads, each started once and kept for the life of the process:
// - the hook thread installs the hook and runs the message loop that the
//   system calls the hook procedure from (its queue exists before the
//   listener reports the hook in). The procedure only notes the
//   event and queues it, then returns at once: Windows silently removes a
//   low-level hook that is slow to return, and the dispatcher's press opens
//   the microphone, which is slow;
// - the dispatch thread takes the queued events one at a time, in order,
//   and runs the handler of core/hotkey_win (held set, log lines,
//   dispatcher calls);
// - the sender thread injects what the procedure decides to inject (the
//   mask after an Alt or Windows-key hotkey goes down, the corrective
//   key-up after the paste). SendInput from inside the procedure re-enters
//   it, and under wine the injected events then reach the application
//   before the event being hooked, which would put the mask before the Alt
//   press instead of after it.
//
// Events that carry the program's marker (the paste chord, the mask) are
// passed on and never queued: they are never a hotkey or a lock break.
#include "windows/keys_win32.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/windows/key_state_win.h"
#include "platform/keys.h"
#include "windows/integrity_win32.h"
#include "windows/win32.h"
// After <windows.h>, which it needs.
#include <wtsapi32.h>

namespace sayvel::keys_win32 {

namespace {

using hotkey_win::Stroke;

const log::Logger& logger() {
  return log::get("sayvel.hotkey_win");
}

// A queue served by one thread of its own.
template <typename T>
class WorkQueue {
 public:
  void push(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  T pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !items_.empty(); });
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
};

struct KeyEvent {
  int vk;  // RELEASE_HELD: the held hotkeys' key-ups went elsewhere
  bool down;
  int scan;
};
constexpr int RELEASE_HELD = -1;

WorkQueue<KeyEvent> g_events;
WorkQueue<std::vector<Stroke>> g_injections;

// The hook's record of the user's modifiers and the mask state: written by
// the hook procedure, read by the paste and replaced by a new start.
std::mutex g_record_mutex;
hotkey_win::KeyRecord g_record;
std::optional<hotkey_win::MaskState> g_mask;

std::once_flag g_threads_started;
bool g_hook_installed = false;
DWORD g_hook_error = 0;

std::vector<Stroke> mask_strokes() {
  auto mask = hotkey_win::mark(hotkey_win::Own::mask);
  return {{hotkey_win::vk::MASK, 0, false, false, mask},
          {hotkey_win::vk::MASK, 0, true, false, mask}};
}

// The tick of the last event each hook saw; the hook thread only.
DWORD g_last_key_tick = 0;
DWORD g_last_mouse_tick = 0;

LRESULT CALLBACK hook_procedure(int code, WPARAM wparam, LPARAM lparam) {
  g_last_key_tick = GetTickCount();
  if (code == HC_ACTION) {
    const auto* key = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
    int vk = static_cast<int>(key->vkCode);
    int scan = static_cast<int>(key->scanCode);
    bool down = !(key->flags & LLKHF_UP);
    if (hotkey_win::is_own_event(key->dwExtraInfo)) {
      std::optional<Stroke> fix;
      {
        std::lock_guard lock(g_record_mutex);
        fix = hotkey_win::correction(vk, scan, down, key->dwExtraInfo, g_record);
      }
      if (fix) g_injections.push({*fix});
    } else {
      bool mask = false;
      {
        std::lock_guard lock(g_record_mutex);
        g_record.note(vk, scan, (key->flags & LLKHF_EXTENDED) != 0, down);
        mask = g_mask && g_mask->wants_mask(vk, down);
      }
      if (mask) g_injections.push(mask_strokes());
      g_events.push({vk, down, scan});
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Key-ups the hook will never see (they went to another session or
// desktop): the modifiers are forgotten, and the held hotkeys released in
// the order of the events before (on the dispatch thread), so that a
// push-to-talk recording ends as the key did. Any thread.
void release_held_keys(const char* why) {
  {
    std::lock_guard lock(g_record_mutex);
    g_record.clear();
  }
  logger().info(std::string(why) + " \u2014 the held keys are released");
  g_events.push({RELEASE_HELD, false, 0});
}

// The session's window: a lock, an unlock or a switch of the session takes
// key-ups that the hook never sees. (The secure desktop of Ctrl+Alt+Del
// and UAC prompts is no session change: the desktop switch below covers
// it.)
LRESULT CALLBACK session_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_WTSSESSION_CHANGE) {
    release_held_keys("The session changed");
    return 0;
  }
  return DefWindowProcW(hwnd, msg, w, l);
}

// Whether the desktop that receives the user's input is ours: the secure
// desktop (the lock screen, Ctrl+Alt+Del, UAC prompts) refuses to be
// opened, another desktop has another name.
bool input_desktop_ours() {
  HDESK input = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
  if (!input) return false;
  auto name_of = [](HDESK desk) {
    wchar_t name[256] = {};
    DWORD size = 0;
    GetUserObjectInformationW(desk, UOI_NAME, name, sizeof(name) - sizeof(wchar_t), &size);
    return std::wstring(name);
  };
  const bool ours = name_of(input) == name_of(GetThreadDesktop(GetCurrentThreadId()));
  CloseDesktop(input);
  return ours;
}

// The hook thread's view of the input desktop at the last check.
bool g_desktop_was_ours = true;

void CALLBACK on_desktop_switch(HWINEVENTHOOK, DWORD, HWND, LONG, LONG, DWORD, DWORD) {
  g_desktop_was_ours = input_desktop_ours();
  release_held_keys("The input desktop changed");
}

void watch_session() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = session_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = SESSION_WINDOW_CLASS;
  RegisterClassW(&wc);
  // A hidden top-level window: session notifications are not sent to
  // message-only windows.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"Sayvel keys", WS_POPUP, 0, 0, 0, 0, nullptr,
                              nullptr, wc.hInstance, nullptr);
  if (!hwnd || !WTSRegisterSessionNotification(hwnd, NOTIFY_FOR_THIS_SESSION))
    logger().warning("Session changes are not seen: " + win::error_text(GetLastError()));
}

// Only there to tell mouse input from keys the keyboard hook missed.
LRESULT CALLBACK mouse_procedure(int code, WPARAM wparam, LPARAM lparam) {
  g_last_mouse_tick = GetTickCount();
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

HHOOK g_hook = nullptr;
HHOOK g_mouse_hook = nullptr;

key_state_win::HookHealth g_health;  // the hook thread only

// Once a second on the hook thread: input that neither hook saw for a
// while means the system removed them (LowLevelHooksTimeout); they are
// installed again. Input on another desktop or in a window of a higher
// integrity level is not the hooks' to see. A switch away from our
// desktop that the event above did not report releases the held keys too.
void CALLBACK check_hooks(HWND, UINT, UINT_PTR, DWORD) {
  const bool desktop_ours = input_desktop_ours();
  if (g_desktop_was_ours && !desktop_ours) release_held_keys("The input desktop changed");
  g_desktop_was_ours = desktop_ours;
  LASTINPUTINFO input{};
  input.cbSize = sizeof input;
  if (!GetLastInputInfo(&input)) return;
  HWND foreground = GetForegroundWindow();
  const auto ours = integrity_win32::level_of(GetCurrentProcess());
  const bool out_of_sight = key_state_win::input_out_of_sight(
      desktop_ours, foreground ? integrity_win32::level_of_window(foreground) : ours, ours);
  const auto verdict = g_health.check(GetTickCount(), input.dwTime, g_last_key_tick,
                                      g_last_mouse_tick, out_of_sight);
  if (!verdict.reinstall) return;
  if (verdict.warn)
    logger().warning("The keyboard hook stopped seeing keys \u2014 installing it again");
  if (g_hook) UnhookWindowsHookEx(g_hook);
  if (g_mouse_hook) UnhookWindowsHookEx(g_mouse_hook);
  g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_procedure, GetModuleHandleW(nullptr), 0);
  g_mouse_hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_procedure, GetModuleHandleW(nullptr), 0);
  g_last_key_tick = g_last_mouse_tick = input.dwTime;
  if (!g_hook)
    logger().error("Could not install the keyboard hook: " + win::error_text(GetLastError()));
}

void hook_thread(std::promise<void> installed) {
  // Windows removes a low-level hook whose procedure is slow to return; a
  // busy machine must not starve it.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  // The thread's message queue first: the system calls a low-level hook
  // through its thread's queue and passes the hook by while the thread has
  // none (wine makes one only when the thread first asks for a message), so
  // the keys typed between the hook's installation and the first
  // GetMessageW would go unseen.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  g_last_key_tick = g_last_mouse_tick = GetTickCount();
  g_hook = SetWindowsHookExW(WH_KEYBOARD_LL, hook_procedure, GetModuleHandleW(nullptr), 0);
  g_hook_installed = g_hook != nullptr;
  g_hook_error = g_hook ? 0 : GetLastError();
  if (g_hook) {
    g_mouse_hook = SetWindowsHookExW(WH_MOUSE_LL, mouse_procedure, GetModuleHandleW(nullptr), 0);
    watch_session();
    // Out of context: called through this thread's message loop.
    SetWinEventHook(EVENT_SYSTEM_DESKTOPSWITCH, EVENT_SYSTEM_DESKTOPSWITCH, nullptr,
                    on_desktop_switch, 0, 0, WINEVENT_OUTOFCONTEXT);
    SetTimer(nullptr, 0, 1000, check_hooks);
  }
  installed.set_value();
  if (!g_hook) return;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  UnhookWindowsHookEx(g_hook);
  if (g_mouse_hook) UnhookWindowsHookEx(g_mouse_hook);
}

void dispatch_thread() {
  for (;;) {
    KeyEvent event = g_events.pop();
    try {
      if (event.vk == RELEASE_HELD)
        hotkey_win::release_held();
      else
        hotkey_win::on_key_event(event.vk, event.down, event.scan);
    } catch (const std::exception& e) {
      logger().error_with_trace(std::string("Event callback error: ") + e.what());
    }
  }
}

void sender_thread() {
  for (;;) send(g_injections.pop());
}

}  // namespace

std::vector<hotkey_win::HeldKey> held_modifiers() {
  std::lock_guard lock(g_record_mutex);
  // Asked before anything is injected, the system's key state is right:
  // a key it reads as up lost its key-up to the secure desktop.
  g_record.forget_released([](int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; });
  return g_record.held();
}

unsigned send(const std::vector<Stroke>& strokes) {
  if (strokes.empty()) return 0;
  std::vector<INPUT> inputs(strokes.size());
  for (size_t i = 0; i < strokes.size(); ++i) {
    const Stroke& s = strokes[i];
    INPUT& in = inputs[i];
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(s.vk);
    in.ki.wScan = static_cast<WORD>(s.scan ? s.scan : MapVirtualKeyW(s.vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = (s.up ? KEYEVENTF_KEYUP : 0) | (s.extended ? KEYEVENTF_EXTENDEDKEY : 0);
    in.ki.dwExtraInfo = static_cast<ULONG_PTR>(s.extra);
  }
  return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

}  // namespace sayvel::keys_win32

namespace sayvel::keys {

using namespace keys_win32;

// Whether the layout of the foreground window's thread (the user's
// layout now) types characters with AltGr.
bool layout_has_altgr() {
  HWND foreground = GetForegroundWindow();
  HKL layout = GetKeyboardLayout(foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0);
  std::vector<short> states;
  for (wchar_t c = 0x21; c < 0x180; ++c) states.push_back(VkKeyScanExW(c, layout));
  states.push_back(VkKeyScanExW(L'\u20ac', layout));
  return hotkey_win::has_altgr(states);
}

bool start_hotkey_listener(const std::set<int>& hotkey_codes, const KeyHandlers& handlers) {
  if (!hotkey_win::start(hotkey_codes, handlers, layout_has_altgr()))
    return true;  // logged; the program runs on without hotkeys
  {
    std::lock_guard lock(g_record_mutex);
    g_mask.emplace(hotkey_codes);
  }
  std::call_once(g_threads_started, [] {
    std::promise<void> installed;
    auto done = installed.get_future();
    std::thread(dispatch_thread).detach();
    std::thread(sender_thread).detach();
    std::thread(hook_thread, std::move(installed)).detach();
    done.wait();
  });
  if (!g_hook_installed) {
    logger().error("Could not install the keyboard hook: " + win::error_text(g_hook_error));
    return false;
  }
  hotkey_win::log_active();
  return true;
}

void clear_hotkey_state() {}

}  // namespace sayvel::keys
