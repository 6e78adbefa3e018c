#include "windows/ui_win32.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace sayvel::ui_win32 {

namespace {

// Entries that older systems lack, looked up once.
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);

template <class Fn>
Fn lookup(const wchar_t* module, const char* name) {
  // A module already in the process is used as it is. One loaded here is never freed, which keeps
  // the returned pointer valid for the statics that hold it.
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) handle = LoadLibraryW(module);
  if (!handle) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : LOGICAL_DPI;
}

// EnumFontFamiliesExW calls this only for a match, so one call is proof enough; returning 0 stops
// the enumeration.
int CALLBACK on_family(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

}  // namespace

UINT monitor_dpi(HMONITOR monitor) {
  static auto get_dpi = lookup<GetDpiForMonitorFn>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0, y = 0;
  // MDT_EFFECTIVE_DPI = 0
  if (monitor && get_dpi && SUCCEEDED(get_dpi(monitor, 0, &x, &y)) && y > 0) return y;
  return system_dpi();
}

UINT window_dpi(HWND window) {
  static auto get_dpi = lookup<GetDpiForWindowFn>(L"user32.dll", "GetDpiForWindow");
  if (window && get_dpi) {
    UINT dpi = get_dpi(window);
    if (dpi > 0) return dpi;
  }
  // Also taken for a null window, which MONITOR_DEFAULTTOPRIMARY turns into the primary monitor.
  return monitor_dpi(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY));
}

UINT primary_dpi() {
  // The primary monitor's top left corner is the origin of the virtual screen, so this point is on
  // it.
  return monitor_dpi(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
}

// MulDiv rounds to the nearest, halves away from zero: 1 at 144 DPI is 1.5 and gives 2, while 1 at
// 120 DPI is 1.25 and stays 1.
int scale(int logical, UINT dpi) {
  return MulDiv(logical, static_cast<int>(dpi), LOGICAL_DPI);
}

SIZE window_size_for_client(int width, int height, DWORD style, DWORD ex_style, UINT dpi) {
  static auto adjust = lookup<AdjustForDpiFn>(L"user32.dll", "AdjustWindowRectExForDpi");
  RECT rect{0, 0, width, height};
  if (!adjust || !adjust(&rect, style, FALSE, ex_style, dpi))
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  // The frame grows the rectangle to the left and above 0, so the size is the difference of the
  // edges, not right and bottom alone.
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

COLORREF rgb(const char* hex) {
  if (!hex || hex[0] != '#' || std::strlen(hex) != 7) return RGB(0, 0, 0);
  unsigned long value = std::strtoul(hex + 1, nullptr, 16);
  // A COLORREF keeps red in its low byte, the reverse of the hex text, so the channels are taken
  // apart and put together again by RGB.
  return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

std::wstring to_crlf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Looking back one character keeps an existing pair whole: "a\nb\r\n" becomes "a\r\nb\r\n",
    // with no second "\r" in the pair.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

std::wstring to_lf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a "\r" directly before "\n" is dropped; a lone one, also at the very end, stays in the
    // text.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
    out += text[i];
  }
  return out;
}

std::wstring window_text(HWND window) {
  int length = GetWindowTextLengthW(window);
  // One more character than the length, for the terminator that GetWindowTextW writes; the text is
  // then cut to the count really copied.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

bool font_installed(const std::wstring& family) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  // Face names hold at most 31 characters and a terminator. The zeroed structure supplies the
  // terminator when a longer name is cut.
  wcsncpy(wanted.lfFaceName, family.c_str(), LF_FACESIZE - 1);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, on_family, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

namespace {

LOGFONTW message_logfont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return metrics.lfMessageFont;
  LOGFONTW fallback{};
  wcscpy(fallback.lfFaceName, L"Tahoma");
  fallback.lfHeight = -11;
  return fallback;
}

}  // namespace

HFONT create_font(const FontChoice& choice, UINT dpi) {
  LOGFONTW font{};
  if (font_installed(choice.family)) {
    wcsncpy(font.lfFaceName, choice.family.c_str(), LF_FACESIZE - 1);
    // A family such as "Segoe UI Semibold" carries its weight in its name, so choice.weight is
    // left for the fallback family.
    font.lfWeight = FW_NORMAL;
  } else {
    LOGFONTW system = message_logfont();
    wcsncpy(font.lfFaceName, system.lfFaceName, LF_FACESIZE - 1);
    font.lfWeight = choice.weight;
  }
  // A negative height asks for the em size rather than the cell height. 11 points at 96 DPI is
  // 14.67, so the height is -15.
  font.lfHeight = -MulDiv(choice.points, static_cast<int>(dpi), 72);
  font.lfUnderline = choice.underline ? TRUE : FALSE;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = CLEARTYPE_QUALITY;
  return CreateFontIndirectW(&font);
}

HFONT message_font(UINT dpi) {
  LOGFONTW font = message_logfont();
  // The metrics are at the system DPI; bring them to the window's.
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(system_dpi()));
  return CreateFontIndirectW(&font);
}

SIZE text_extent(HFONT font, const std::wstring& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  // An empty string measures 0 high; the font's line height is given instead, so a layout keeps
  // its row.
  if (text.empty()) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    size.cy = metrics.tmHeight;
  }
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size;
}

int wrapped_height(HFONT font, const std::wstring& text, int width) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rect{0, 0, width, 0};
  // DT_CALCRECT draws nothing and only moves the rectangle's edges, so the bottom is the wrapped
  // height.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_WORDBREAK | DT_LEFT | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return rect.bottom - rect.top;
}

void run_message_loop(HWND window, const std::function<bool(WPARAM key)>& on_key) {
  MSG msg;
  // Both WM_QUIT (0) and an error (-1) end the loop. The null window filter takes in the whole
  // thread's messages, not just those of `window`.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    const bool ours = msg.hwnd && (msg.hwnd == window || IsChild(window, msg.hwnd));
    if (ours && msg.message == WM_KEYDOWN && on_key && on_key(msg.wParam)) continue;
    // Asked again here because on_key may have destroyed the window and still returned false.
    if (ours && IsWindow(window) && IsDialogMessageW(window, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

HICON app_icon(bool small) {
  HICON icon =
      static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APP_ICON_ID),
                                    IMAGE_ICON, GetSystemMetrics(small ? SM_CXSMICON : SM_CXICON),
                                    GetSystemMetrics(small ? SM_CYSMICON : SM_CYICON), LR_SHARED));
  return icon ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

namespace {

// The box's window is the first one the thread activates while its hook
// runs: it gets the icon there.
thread_local HHOOK t_box_hook = nullptr;

LRESULT CALLBACK on_box_event(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    HWND box = reinterpret_cast<HWND>(wparam);
    SendMessageW(box, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(app_icon(true)));
    SendMessageW(box, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(app_icon(false)));
    HHOOK hook = t_box_hook;
    t_box_hook = nullptr;
    UnhookWindowsHookEx(hook);
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

int message_box(HWND owner, const std::wstring& text, const std::wstring& title, UINT type) {
  t_box_hook = SetWindowsHookExW(WH_CBT, on_box_event, nullptr, GetCurrentThreadId());
  int answer = MessageBoxW(owner, text.c_str(), title.c_str(), type);
  if (t_box_hook) {
    UnhookWindowsHookEx(t_box_hook);
    t_box_hook = nullptr;
  }
  return answer;
}

const wchar_t* register_class(const wchar_t* name, WNDPROC proc, HBRUSH background) {
  static std::mutex mutex;
  static std::set<std::wstring> registered;
  std::lock_guard lock(mutex);
  if (registered.insert(name).second) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background ? background : reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = name;
    wc.hIcon = app_icon(false);
    wc.hIconSm = app_icon(true);
    RegisterClassExW(&wc);
  }
  return name;
}

}  // namespace sayvel::ui_win32
