#include "windows/tray_win32.h"

#include <objbase.h>
#include <shellapi.h>
#include <wincodec.h>

#include <atomic>
#include <condition_variable>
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
#include "platform/tray.h"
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

// Command ids of the entries beyond the nine (their ids follow the items).
constexpr UINT RETRY_ID = 0x600;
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
  HMENU menu = nullptr;
  HMENU recent_menu = nullptr;  // owned by `menu` once appended
  HWND window = nullptr;
  bool icon_shown = false;
  bool running = false;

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
      return;
    }
    logger().warning("Failed to load tray icon: " + path);
    icon = grey_icon();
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
      if (item.action == ui_text::MenuAction::custom_prompt) add_extra_items();
    }
  }

  // "Recent" and "Retry Last Dictation", each only when its hook is set.
  void add_extra_items() {
    if (hooks.recent_texts && hooks.on_recent) {
      recent_menu = CreatePopupMenu();
      AppendMenuW(menu, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(recent_menu), L"Recent");
    }
    if (hooks.retry_last) AppendMenuW(menu, MF_STRING, RETRY_ID, L"Retry Last Dictation");
  }

  // The submenu's entries afresh from the history, when the menu opens.
  void refresh_recent() {
    if (!recent_menu) return;
    while (GetMenuItemCount(recent_menu) > 0) DeleteMenu(recent_menu, 0, MF_BYPOSITION);
    std::vector<std::string> texts = hooks.recent_texts();
    if (texts.empty())
      AppendMenuW(recent_menu, MF_STRING | MF_GRAYED, LAST_RECENT_ID, L"(none yet)");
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

  // _status_text: afresh from the recorder and the flag.
  void refresh_status_item() {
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
    data.hIcon = icon;
    wcsncpy(data.szTip, win::widen(ui_text::APP_NAME).c_str(), std::size(data.szTip) - 1);
    if (!Shell_NotifyIconW(NIM_ADD, &data)) {
      // Already there (a second TaskbarCreated): bring it up to date.
      if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        logger().warning("Could not add the tray icon");
        return;
      }
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
    icon_shown = true;
  }

  void set_image() {
    if (!icon_shown) return;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void remove_icon() {
    if (!icon_shown) return;
    NOTIFYICONDATAW data = icon_data();
    Shell_NotifyIconW(NIM_DELETE, &data);
    icon_shown = false;
  }

  void show_menu(int x, int y) {
    refresh_status_item();
    refresh_recent();
    // Without the foreground the menu would not close on a click elsewhere;
    // WM_NULL after it makes the next click work.
    SetForegroundWindow(window);
    UINT command = static_cast<UINT>(TrackPopupMenu(
        menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, x, y, 0, window, nullptr));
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

  // Ends run(); before run() there is nothing to stop.
  void stop() {
    if (!running) return;
    // A text still unread by its target stays on the clipboard.
    paste_win32::render_pending_text();
    remove_icon();
    running = false;
    PostQuitMessage(0);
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
        PostMessageW(window, REFRESH_MESSAGE, changed ? 1 : 0, 0);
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
        if (wparam) set_image();
        refresh_status_item();
        return 0;
      case WM_COMMAND:
        run_item(LOWORD(wparam));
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
    if (!window)
      logger().error("Could not create the tray window: " + win::error_text(GetLastError()));
  }
};

SayvelTray::SayvelTray(config::Settings& config, TrayHooks hooks)
    : impl_(std::make_unique<Impl>(config, std::move(hooks))) {
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  impl_->com_ready = SUCCEEDED(com);
  impl_->load_icon();
  impl_->build_menu();
  impl_->create_window();
}

SayvelTray::~SayvelTray() = default;

void SayvelTray::run() {
  Impl& impl = *impl_;
  if (!impl.window) return;
  impl.running = true;
  if (takes_focus_back(GetForegroundWindow())) g_last_foreground = GetForegroundWindow();
  HWINEVENTHOOK foreground_hook =
      SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_foreground, 0,
                      0, WINEVENT_OUTOFCONTEXT);
  impl.add_icon();
  impl.start_poller();
  // Until the WM_QUIT of quit(), taken off the queue here.
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  impl.running = false;
  if (foreground_hook) UnhookWinEvent(foreground_hook);
  impl.stop_poller();
  impl.remove_icon();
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
