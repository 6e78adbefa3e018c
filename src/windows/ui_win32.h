// Small pieces shared by the Win32 windows of the user interface (the
// settings dialogs, the wizard, the tray's hidden window): DPI scaling of
// 96-DPI logical sizes, fonts by family with a fallback to the system's
// message font, colours from "#rrggbb", line-end conversion for EDIT
// controls, RAII for GDI objects, and a message loop that lets the window
// see Return and Escape before the focused control does.
//
// Every function works on the calling thread's windows; nothing here
// blocks except run_message_loop.
#pragma once

#include <functional>
#include <string>

#include "windows/win32.h"

namespace sayvel::ui_win32 {

inline constexpr int LOGICAL_DPI = 96;

// The DPI of `monitor`, of the monitor holding `window`, of the primary
// monitor; LOGICAL_DPI when the system cannot say.
UINT monitor_dpi(HMONITOR monitor);
UINT window_dpi(HWND window);
UINT primary_dpi();

// `logical` 96-DPI pixels at `dpi`.
int scale(int logical, UINT dpi);

// The outer window size for a client area of `width` x `height` physical
// pixels with these styles at `dpi`.
SIZE window_size_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi);

// COLORREF of "#rrggbb" (black for anything else).
COLORREF rgb(const char* hex);

// "\n" -> "\r\n" for filling an EDIT control (a "\r\n" already there is
// kept), and "\r\n" -> "\n" for reading it back.
std::wstring to_crlf(const std::wstring& text);
std::wstring to_lf(const std::wstring& text);

// A window's whole text.
std::wstring window_text(HWND window);

// Whether a font family is installed.
bool font_installed(const std::wstring& family);

// A GDI object owned by the holder.
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(HGDIOBJ object) : object_(object) {}
  ~GdiObject() { reset(); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  GdiObject(GdiObject&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  GdiObject& operator=(GdiObject&& other) noexcept {
    if (this != &other) {
      reset(other.object_);
      other.object_ = nullptr;
    }
    return *this;
  }
  void reset(HGDIOBJ object = nullptr) {
    if (object_) DeleteObject(object_);
    object_ = object;
  }
  HGDIOBJ get() const { return object_; }
  HFONT font() const { return static_cast<HFONT>(object_); }
  HBRUSH brush() const { return static_cast<HBRUSH>(object_); }
  HBITMAP bitmap() const { return static_cast<HBITMAP>(object_); }

 private:
  HGDIOBJ object_ = nullptr;
};

struct FontChoice {
  std::wstring family;  // wanted family, e.g. L"Segoe UI"
  int points = 9;
  int weight = FW_NORMAL;  // used with the fallback family
  bool underline = false;
};

// The font of `choice` at `dpi`: the family itself when installed, else the
// system's message font family with the chosen weight.
HFONT create_font(const FontChoice& choice, UINT dpi);
// The system's message font at `dpi`.
HFONT message_font(UINT dpi);

// Width and height of `text` drawn in `font` (single line).
SIZE text_extent(HFONT font, const std::wstring& text);
// Height of `text` in `font` wrapped at `width` pixels.
int wrapped_height(HFONT font, const std::wstring& text, int width);

// Runs the calling thread's message loop until WM_QUIT. Each key-down
// message of `window` or any of its children is offered to `on_key`
// (virtual key) first; true means handled. Then IsDialogMessage gives Tab
// between the controls.
void run_message_loop(HWND window, const std::function<bool(WPARAM key)>& on_key);

// Registers a window class once per process, with the program's icon;
// returns its name.
const wchar_t* register_class(const wchar_t* name, WNDPROC proc, HBRUSH background = nullptr);

// The program's icon (resource APP_ICON_ID of the executable, made from
// icons/appicon.ico) at the system's large or small icon size; the
// system's generic application icon when the executable has none. Shared:
// never destroyed.
inline constexpr int APP_ICON_ID = 1;
HICON app_icon(bool small);

// MessageBoxW with the program's icon on the box's window (its taskbar
// button and Alt+Tab entry; a box without an owner has one of its own),
// which MessageBoxW gives no way to set. Blocks the calling thread.
int message_box(HWND owner, const std::wstring& text, const std::wstring& title, UINT type);

// The object passed as the creation parameter of a window, stored on
// WM_NCCREATE. Call at the top of the window procedure.
template <class T>
T* window_object(HWND window, UINT message, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace sayvel::ui_win32
