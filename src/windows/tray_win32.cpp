#include "windows/tray_win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <wincodec.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/settings/paths.h"
#include "core/ui/tray_state.h"
#include "core/windows/delivery_win.h"
#include "platform/notify.h"
#include "platform/tray.h"
#include "windows/dialogs_win32.h"
#include "windows/paste_win32.h"
#include "windows/ui_win32.h"

namespace sayvel::tray {

namespace {

using namespace tray_win32;

const log::Logger& logger() {
  return log::get("sayvel.tray");
}

// Posted by the poller: refresh the status item (and the image when the
// state changed, wParam 1).
constexpr UINT REFRESH_MESSAGE = WM_APP + 2;
// Posted by the console's control handler: end as Quit does.
constexpr UINT CONSOLE_END_MESSAGE = WM_APP + 3;

// The longest the console's control handler holds its event while the
// main thread ends the program; after it the system's default ends it.
constexpr DWORD CONSOLE_END_LIMIT_MS = 10000;

// The one log line of an ending that is not the tray's Quit.
std::string ending_line(const char* cause) {
  return std::string(cause) + " \u2014 shutting down";
}

// The running tray's window, for the console's control handler (which
// runs on a thread of the system's), and the event set once run() has
// returned.
std::atomic<HWND> g_running_window{nullptr};

// The icon's window while the icon is in the notification area, and its
// idle image, for the failure balloons (any thread).
std::atomic<HWND> g_icon_window{nullptr};
std::atomic<HICON> g_balloon_icon{nullptr};

std::mutex g_shell_hook_mutex;
ShellNotifyHook g_shell_hook;

// Every Shell_NotifyIconW call of the tray goes through here, so that a
// test sees what the shell was asked and what it answered.
BOOL shell_notify(DWORD message, NOTIFYICONDATAW* data) {
  BOOL result = Shell_NotifyIconW(message, data);
  ShellNotifyHook hook;
  {
    std::lock_guard lock(g_shell_hook_mutex);
    hook = g_shell_hook;
  }
  if (hook) hook(message, *data, result);
  return result;
}
HANDLE g_tray_ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// Ctrl+C, Ctrl+Break and closing the console: the tray ends the program
// as Quit does (icon removed, log line, console modes put back at exit).
// Returns FALSE, leaving the event to the default handling, while no tray
// runs (during the wizard), or when the main thread has not ended the
// program within the limit.
BOOL WINAPI on_console_event(DWORD event) {
  HWND window = g_running_window.load();
  if (!window) return FALSE;
  const char* cause = nullptr;
  switch (event) {
    case CTRL_C_EVENT:
      cause = "Ctrl+C received";
      break;
    case CTRL_BREAK_EVENT:
      cause = "Ctrl+Break received";
      break;
    case CTRL_CLOSE_EVENT:
      cause = "Console window closed";
      break;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      cause = "Windows session ending";
      break;
    default:
      return FALSE;
  }
  PostMessageW(window, CONSOLE_END_MESSAGE, 0, reinterpret_cast<LPARAM>(cause));
  // The process ends from the main thread meanwhile; for a closed console
  // the system would end it as soon as this returns.
  WaitForSingleObject(g_tray_ended, CONSOLE_END_LIMIT_MS);
  if (event != CTRL_CLOSE_EVENT) return TRUE;
  Sleep(CONSOLE_END_LIMIT_MS);  // the main thread's end comes first
  return FALSE;
}

// Command ids of the entries beyond the nine (their ids follow the items).
constexpr UINT RETRY_ID = 0x600;
constexpr UINT LOGIN_ID = START_AT_LOGIN_ID;
constexpr UINT FIRST_RECENT_ID = 0x700;
constexpr UINT LAST_RECENT_ID = 0x7FF;

template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

// An icon made from 32-bit BGRA rows (top-down); null on failure.
HICON icon_from_pixels(const std::vector<BYTE>& pixels, int width, int height) {
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = width;
  header.bV5Height = -height;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00ff0000;
  header.bV5GreenMask = 0x0000ff00;
  header.bV5BlueMask = 0x000000ff;
  header.bV5AlphaMask = 0xff000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  ui_win32::GdiObject color(CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                             DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, screen);
  if (!color.get() || !bits) return nullptr;
  std::memcpy(bits, pixels.data(), pixels.size());
  ui_win32::GdiObject mask(CreateBitmap(width, height, 1, 1, nullptr));
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.bitmap();
  info.hbmMask = mask.bitmap();
  return CreateIconIndirect(&info);
}

// appicon.png decoded from memory at the small-icon size.
HICON decode_png(const std::vector<char>& data) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_PPV_ARGS(factory.out()))))
    return nullptr;
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.out())) ||
      FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(data.data())),
                                          static_cast<DWORD>(data.size()))))
    return nullptr;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad,
                                              decoder.out())))
    return nullptr;
  ComPtr<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.out()))) return nullptr;
  const int width = GetSystemMetrics(SM_CXSMICON), height = GetSystemMetrics(SM_CYSMICON);
  ComPtr<IWICBitmapScaler> scaler;
  if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
      FAILED(scaler->Initialize(frame.p, static_cast<UINT>(width), static_cast<UINT>(height),
                                WICBitmapInterpolationModeFant)))
    return nullptr;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.out())) ||
      FAILED(converter->Initialize(scaler.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom)))
    return nullptr;
  std::vector<BYTE> pixels(static_cast<std::size_t>(width) * height * 4);
  if (FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(width * 4),
                                   static_cast<UINT>(pixels.size()), pixels.data())))
    return nullptr;
  return icon_from_pixels(pixels, width, height);
}

// The stand-in: 64 x 64, "gray" (128, 128, 128), opaque.
HICON grey_icon() {
  const int size = FALLBACK_ICON_SIZE;
  std::vector<BYTE> pixels(static_cast<std::size_t>(size) * size * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 128;
    pixels[i + 3] = 255;
  }
  return icon_from_pixels(pixels, size, size);
}

// Our dialogs' window classes, and the system's for message boxes.
bool is_own_dialog_class(const wchar_t* cls) {
  return !wcscmp(cls, dialogs_win32::INPUT_CLASS) || !wcscmp(cls, dialogs_win32::EDITOR_CLASS) ||
         !wcscmp(cls, L"#32770");
}

// The last foreground window that the focus may go back to; the tray's
// thread only (the foreground event runs on its message loop).
HWND g_last_foreground = nullptr;

bool takes_focus_back(HWND hwnd) {
  if (!hwnd) return false;
  wchar_t name[128] = {};
  GetClassNameW(hwnd, name, 128);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  return delivery_win::takes_focus_back(win::narrow(name), pid == GetCurrentProcessId());
}

void CALLBACK on_foreground(HWINEVENTHOOK, DWORD, HWND hwnd, LONG object, LONG, DWORD, DWORD) {
  if (object == OBJID_WINDOW && takes_focus_back(hwnd)) g_last_foreground = hwnd;
}

}  // namespace

struct SayvelTray::Impl {
  config::Settings& config;
  TrayHooks hooks;
  std::vector<ui_text::MenuItem> items = ui_text::menu_items(Platform::windows);
  UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  bool com_ready = false;

  std::string icon_file;
  HICON icon = nullptr;
  // Each state's image; the idle one (`icon`) where a state has none.
  HICON state_icons[3] = {};
  HMENU menu = nullptr;
  HMENU recent_menu = nullptr;  // owned by `menu` once appended
  bool has_login_item = false;
  UINT retry_position = 0;  // where Retry stands while it is in the menu
  std::wstring retry_text;
  HWND window = nullptr;
  std::string window_error;  // why there is no window
  bool icon_shown = false;
  bool running = false;
  // stop() has ended this run(): every later ending request ends the loop
  // again (a modal loop may have swallowed the first WM_QUIT).
  bool quitting = false;
  bool in_menu = false;  // TrackPopupMenu's modal loop runs

  // The state whose image is shown (main thread).
  tray_state::State shown_state = tray_state::State::idle;

  // The poller's state: written only by the poller thread.
  tray_state::State current_state = tray_state::State::idle;
  std::thread poller;
  std::mutex poller_mutex;
  std::condition_variable poller_wake;
  bool poller_stop = false;

  Impl(config::Settings& c, TrayHooks h) : config(c), hooks(std::move(h)) {}

  ~Impl() {
    stop_poller();
    remove_icon();
    if (window) DestroyWindow(window);
    if (menu) DestroyMenu(menu);
    for (HICON h : state_icons)
      if (h && h != icon) DestroyIcon(h);
    if (icon) DestroyIcon(icon);
    if (com_ready) CoUninitialize();
  }

  void load_icon() {
    std::string path;
    try {
      path = paths::join(Platform::windows, paths::get_icons_dir(), "appicon.png");
    } catch (const std::exception&) {
      path = "appicon.png";
    }
    // Read whole, so that the file is not held open.
    std::ifstream file(paths::native_path(path), std::ios::binary);
    std::vector<char> data;
    if (file) data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    file.close();
    if (!data.empty()) icon = decode_png(data);
    if (icon) {
      icon_file = path;
    } else {
      logger().warning("Failed to load tray icon: " + path);
      icon = grey_icon();
    }
    const std::string folder = path.substr(0, path.size() - std::string("appicon.png").size());
    for (auto state : tray_state::ALL_STATES) {
      HICON& slot = state_icons[static_cast<int>(state)];
      if (state != tray_state::State::idle) {
        std::ifstream f(paths::native_path(folder + tray_state::icon_file(state)),
                        std::ios::binary);
        std::vector<char> bytes;
        if (f) bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        if (!bytes.empty()) slot = decode_png(bytes);
      }
      if (!slot) slot = icon;
    }
  }

  void build_menu() {
    menu = CreatePopupMenu();
    UINT id = FIRST_ITEM_ID;
    for (const auto& item : items) {
      if (item.kind == ui_text::MenuItemKind::separator) {
        AppendMenuW(menu, MF_SEPARATOR, id, nullptr);
      } else {
        UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
        AppendMenuW(menu, flags, id, win::widen(item.text).c_str());
      }
      ++id;
      // The optional entries go with the settings items.
      if (item.action == ui_text::EXTRA_ITEMS_AFTER) add_extra_items();
    }
  }

  // The entries beyond the nine that the hooks ask for.
  void add_extra_items() {
    for (const auto& extra : extra_items(hooks, Platform::windows)) {
      const std::wstring text = win::widen(extra.text);
      switch (extra.item) {
        case ui_text::ExtraItem::recent:
          recent_menu = CreatePopupMenu();
          AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(recent_menu),
                      text.c_str());
          break;
        case ui_text::ExtraItem::retry_last:
          retry_position = static_cast<UINT>(GetMenuItemCount(menu));
          retry_text = text;
          AppendMenuW(menu, MF_STRING, RETRY_ID, text.c_str());
          break;
        case ui_text::ExtraItem::start_at_login:
          AppendMenuW(menu, MF_STRING, LOGIN_ID, text.c_str());
          has_login_item = true;
          break;
      }
    }
  }

  // The submenu's entries afresh from the history, when the menu opens.
  void refresh_recent() {
    if (!recent_menu) return;
    while (GetMenuItemCount(recent_menu) > 0) DeleteMenu(recent_menu, 0, MF_BYPOSITION);
    std::vector<std::string> texts = hooks.recent_texts();
    if (texts.empty())
      AppendMenuW(recent_menu, MF_STRING | MF_GRAYED, LAST_RECENT_ID,
                  win::widen(ui_text::RECENT_NONE_YET).c_str());
    UINT id = FIRST_RECENT_ID;
    for (const auto& text : texts) {
      if (id >= LAST_RECENT_ID) break;
      AppendMenuW(recent_menu, MF_STRING, id++, win::widen(text).c_str());
    }
  }

  tray_state::State compute() const {
    const bool recording = hooks.is_recording && hooks.is_recording();
    const bool transcribing = hooks.is_transcribing && hooks.is_transcribing();
    return tray_state::compute_state(Platform::windows, recording, transcribing);
  }

  // Retry is in the menu while a kept recording waits, when the hooks say
  // so (a Win32 menu has no hidden items: it is taken out and put back).
  void refresh_retry() {
    if (!hooks.retry_last || !hooks.retry_shown) return;
    const bool present = GetMenuState(menu, RETRY_ID, MF_BYCOMMAND) != static_cast<UINT>(-1);
    const bool wanted = hooks.retry_shown();
    if (present && !wanted) RemoveMenu(menu, RETRY_ID, MF_BYCOMMAND);
    if (!present && wanted)
      InsertMenuW(menu, retry_position, MF_BYPOSITION | MF_STRING, RETRY_ID, retry_text.c_str());
  }

  // _status_text: afresh from the recorder and the flag.
  void refresh_status_item() {
    refresh_retry();
    UINT id = FIRST_ITEM_ID;
    for (const auto& item : items) {
      if (item.kind == ui_text::MenuItemKind::status) {
        std::wstring text = win::widen(tray_state::status_label(compute()));
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_STRING;
        info.dwTypeData = text.data();
        SetMenuItemInfoW(menu, id, FALSE, &info);
      }
      ++id;
    }
  }

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = ICON_ID;
    return data;
  }

  void add_icon() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = CALLBACK_MESSAGE;
    data.hIcon = state_icons[static_cast<int>(shown_state)];
    wcsncpy(data.szTip, win::widen(ui_text::APP_NAME).c_str(), std::size(data.szTip) - 1);
    // Set before the icon is there, so that a balloon asked for as soon as
    // the shell shows the icon finds it (before that, the shell refuses it).
    g_balloon_icon = icon;
    g_icon_window = window;
    if (!shell_notify(NIM_ADD, &data)) {
      // Already there (a second TaskbarCreated): bring it up to date.
      if (!shell_notify(NIM_MODIFY, &data)) {
        g_icon_window = nullptr;
        logger().warning("Could not add the tray icon");
        return;
      }
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    shell_notify(NIM_SETVERSION, &data);
    icon_shown = true;
  }

  // Main thread: the image of the state the poller saw.
  void set_image(tray_state::State state) {
    shown_state = state;
    if (!icon_shown) return;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_ICON;
    data.hIcon = state_icons[static_cast<int>(state)];
    shell_notify(NIM_MODIFY, &data);
  }

  void remove_icon() {
    if (!icon_shown) return;
    g_icon_window = nullptr;
    NOTIFYICONDATAW data = icon_data();
    shell_notify(NIM_DELETE, &data);
    icon_shown = false;
  }

  // The check mark shows whether the system starts the program at login
  // now (another program or the uninstaller may have changed it).
  void refresh_login_item() {
    if (!has_login_item) return;
    CheckMenuItem(menu, LOGIN_ID,
                  MF_BYCOMMAND | (hooks.start_at_login() ? MF_CHECKED : MF_UNCHECKED));
  }

  void show_menu(int x, int y) {
    refresh_status_item();
    refresh_recent();
    refresh_login_item();
    // Without the foreground the menu would not close on a click elsewhere;
    // WM_NULL after it makes the next click work.
    SetForegroundWindow(window);
    in_menu = true;
    UINT command = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0, window, nullptr));
    in_menu = false;
    // Ended while the menu was open: the menu's loop took the WM_QUIT off
    // the queue, so the program's own loop is told again, and no command
    // picked in the same moment runs.
    if (quitting) return PostQuitMessage(0);
    PostMessageW(window, WM_NULL, 0, 0);
    give_focus_back();
    if (command) run_item(command);
  }

  // The menu took the foreground to our hidden window, where the next
  // dictation would go: it goes back to the window the user worked in.
  void give_focus_back() {
    HWND last = g_last_foreground;
    if (!last || !IsWindow(last) || takes_focus_back(GetForegroundWindow())) return;
    SetForegroundWindow(last);
  }

  void run_item(UINT id) {
    if (id == RETRY_ID && hooks.retry_last) return hooks.retry_last();
    if (id == LOGIN_ID && has_login_item) {
      hooks.set_start_at_login(!hooks.start_at_login());
      return refresh_login_item();
    }
    if (id >= FIRST_RECENT_ID && id < LAST_RECENT_ID && hooks.on_recent)
      return hooks.on_recent(id - FIRST_RECENT_ID);
    if (id < FIRST_ITEM_ID || id >= FIRST_ITEM_ID + items.size()) return;
    const auto& item = items[id - FIRST_ITEM_ID];
    if (item.kind == ui_text::MenuItemKind::command && item.enabled) activate(item.action);
  }

  // A click on a command item: the core's action, with stop() as its quit.
  void activate(ui_text::MenuAction action) {
    if (hooks.on_action)
      hooks.on_action(action, [this] { stop(); });
    else if (action == ui_text::MenuAction::quit)
      stop();
  }

  // An ending the system asks for (WM_CLOSE, the session's end, the
  // console): one log line naming the cause, then as Quit.
  void end_for(const char* cause) {
    if (!running) {
      if (quitting) PostQuitMessage(0);  // still in a modal loop: once more
      return;
    }
    logger().info(ending_line(cause));
    stop();
  }

  // Ends run(); before run() there is nothing to stop. An open menu is
  // closed and so are our dialogs (their answers count as cancelled), so
  // that nothing is left on screen of a program that is ending.
  void stop() {
    if (!running) {
      if (quitting) PostQuitMessage(0);
      return;
    }
    // A text still unread by its target stays on the clipboard.
    paste_win32::render_pending_text();
    remove_icon();
    running = false;
    quitting = true;
    close_own_dialogs();
    if (in_menu) EndMenu();
    PostQuitMessage(0);
  }

  // The dialogs and message boxes of this process, each on a thread of
  // its own: told to close, as their close button would.
  static void close_own_dialogs() {
    EnumWindows(
        [](HWND window, LPARAM) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(window, &pid);
          wchar_t cls[64] = {};
          if (pid == GetCurrentProcessId() && GetClassNameW(window, cls, 64) &&
              is_own_dialog_class(cls))
            PostMessageW(window, WM_CLOSE, 0, 0);
          return TRUE;
        },
        0);
  }

  void start_poller() {
    {
      std::lock_guard lock(poller_mutex);
      poller_stop = false;
    }
    poller = std::thread([this] {
      const auto period = std::chrono::milliseconds(hooks.poll_interval_ms);
      std::unique_lock lock(poller_mutex);
      while (!poller_wake.wait_for(lock, period, [this] { return poller_stop; })) {
        lock.unlock();
        auto next = compute();
        bool changed = next != current_state;
        current_state = next;
        // Failures are ignored: the next cycle tries again.
        PostMessageW(window, REFRESH_MESSAGE, changed ? 1 : 0, static_cast<LPARAM>(next));
        lock.lock();
      }
    });
  }

  void stop_poller() {
    {
      std::lock_guard lock(poller_mutex);
      poller_stop = true;
    }
    poller_wake.notify_all();
    if (poller.joinable()) poller.join();
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == taskbar_created && taskbar_created != 0) {
      icon_shown = false;
      if (running) add_icon();
      return 0;
    }
    switch (message) {
      case CALLBACK_MESSAGE:
        switch (LOWORD(lparam)) {
          case WM_CONTEXTMENU:
            show_menu(static_cast<short>(LOWORD(wparam)), static_cast<short>(HIWORD(wparam)));
            return 0;
        }
        return 0;
      case REFRESH_MESSAGE:
        if (wparam) set_image(static_cast<tray_state::State>(lparam));
        refresh_status_item();
        return 0;
      case WM_COMMAND:
        run_item(LOWORD(wparam));
        return 0;
      case WM_CLOSE:  // taskkill without /F, or another program's request
        end_for("Close requested");
        return 0;
      case CONSOLE_END_MESSAGE:
        end_for(reinterpret_cast<const char*>(lparam));
        return 0;
      case WM_QUERYENDSESSION:
        return TRUE;
      case WM_ENDSESSION:
        // The system may end the process as soon as this returns: the icon
        // goes and the line is written here; run() returns next.
        if (wparam) end_for("Windows session ending");
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Impl* self = ui_win32::window_object<Impl>(window, message, lparam);
    if (!self || !self->window) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
  }

  void create_window() {
    const wchar_t* cls = ui_win32::register_class(WINDOW_CLASS, &Impl::window_proc);
    // A hidden top-level window, not a message-only one: those do not get
    // the TaskbarCreated broadcast.
    window = CreateWindowExW(WS_EX_TOOLWINDOW, cls, win::widen(ui_text::APP_NAME).c_str(), WS_POPUP,
                             0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window) window_error = win::error_text(GetLastError());
  }
};

SayvelTray::SayvelTray(config::Settings& config, TrayHooks hooks)
    : impl_(std::make_unique<Impl>(config, std::move(hooks))) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  impl_->com_ready = SUCCEEDED(com);
  impl_->load_icon();
  impl_->build_menu();
  impl_->refresh_retry();
  impl_->create_window();
}

SayvelTray::~SayvelTray() = default;

void SayvelTray::run() {
  Impl& impl = *impl_;
  if (!impl.window) {
    // Without its window the program could not be quit or shown: that is
    // a failed start, not a quiet end.
    logger().error("Could not create the tray window: " + impl.window_error + " \u2014 exiting");
    log::flush();
    std::_Exit(1);
  }
  impl.running = true;
  impl.quitting = false;
  if (takes_focus_back(GetForegroundWindow())) g_last_foreground = GetForegroundWindow();
  HWINEVENTHOOK foreground_hook =
      SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_foreground, 0,
                      0, WINEVENT_OUTOFCONTEXT);
  impl.add_icon();
  impl.start_poller();
  ResetEvent(g_tray_ended);
  g_running_window = impl.window;
  SetConsoleCtrlHandler(on_console_event, TRUE);
  // Until the WM_QUIT of quit(), taken off the queue here.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g_running_window = nullptr;
  impl.running = false;
  if (foreground_hook) UnhookWinEvent(foreground_hook);
  impl.stop_poller();
  impl.remove_icon();
  SetEvent(g_tray_ended);
}

std::vector<std::string> SayvelTray::menu_texts() const {
  std::vector<std::string> out;
  const int count = GetMenuItemCount(impl_->menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(impl_->menu, static_cast<UINT>(i), TRUE, &info);
    if (info.fType & MFT_SEPARATOR) {
      out.push_back("---");
      continue;
    }
    wchar_t text[256] = {};
    GetMenuStringW(impl_->menu, static_cast<UINT>(i), text, 255, MF_BYPOSITION);
    out.push_back(win::narrow(text));
  }
  return out;
}

void SayvelTray::activate(ui_text::MenuAction action) {
  impl_->activate(action);
}

std::string SayvelTray::icon_path() const {
  return impl_->icon_file;
}

}  // namespace sayvel::tray

namespace sayvel::tray_win32 {

void set_shell_notify_hook(ShellNotifyHook hook) {
  std::lock_guard lock(tray::g_shell_hook_mutex);
  tray::g_shell_hook = std::move(hook);
}

bool show_balloon(const std::string& text) {
  HWND window = tray::g_icon_window;
  if (!window) return false;
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof(data);
  data.hWnd = window;
  data.uID = ICON_ID;
  data.uFlags = NIF_INFO;
  // A balloon shown replaces the one before: an update is a new call.
  wcsncpy(data.szInfoTitle, win::widen(ui_text::APP_NAME).c_str(), std::size(data.szInfoTitle) - 1);
  wcsncpy(data.szInfo, win::widen(text).c_str(), std::size(data.szInfo) - 1);
  data.dwInfoFlags = NIIF_USER;
  data.hBalloonIcon = tray::g_balloon_icon;
  return tray::shell_notify(NIM_MODIFY, &data) != FALSE;
}

}  // namespace sayvel::tray_win32

namespace sayvel::notify {

bool failure(const std::string& text, bool /*update*/) {
  return tray_win32::show_balloon(text);
}

}  // namespace sayvel::notify
