#include "windows/wizard_win32.h"

#include <algorithm>
#include <cstdio>

#include "core/base/log.h"
#include "core/ui/ui_text.h"
#include "platform/dialogs.h"
#include "windows/ui_win32.h"
#include "windows/win32.h"
// After <windows.h>:
#include <dwmapi.h>

namespace sayvel::wizard_win32 {

namespace {

using ui_win32::GdiObject;
using ui_win32::rgb;
using ui_win32::scale;

const log::Logger& logger() {
  return log::get("sayvel.onboarding");
}

// No sizing border and no maximize box, so the size changes only with the DPI. WS_CLIPCHILDREN
// keeps paint, which fills the whole client area, from drawing over the controls. The size
// calculations must use the same styles as the creation.
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD EX_STYLE = WS_EX_CONTROLPARENT;
constexpr UINT_PTR TOPMOST_TIMER = 1;
constexpr UINT TOPMOST_MS = 200;
// DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD DARK_MODE_ATTRIBUTE = 20;
// The caret's width, 96-DPI pixels.
constexpr int CARET_WIDTH = 2;
// The entry's inner space left and right of the text.
constexpr int ENTRY_PAD_X = 4;
// The page label's width in 96-DPI pixels; layout centres it in the navigation row.
constexpr int PAGE_WIDTH = 100;

// The window property through which the procedures of the entry and the link find their Wizard.
const wchar_t* const OBJECT_PROP = L"SayvelWizard";

struct Wizard {
  config::Settings& config;
  Options options;
  onboarding::WizardState state{Platform::windows};

  UINT dpi = ui_win32::LOGICAL_DPI;
  HWND window = nullptr;
  HWND title = nullptr;
  HWND body = nullptr;
  HWND entry = nullptr;
  HWND link = nullptr;
  HWND next = nullptr;
  HWND page = nullptr;
  WNDPROC entry_proc = nullptr;
  WNDPROC link_proc = nullptr;

  GdiObject title_font, body_font, entry_font, link_font, next_font, page_font;
  GdiObject bg_brush{CreateSolidBrush(rgb(COLOR_BG))};
  GdiObject entry_brush{CreateSolidBrush(rgb(COLOR_ENTRY_BG))};
  GdiObject caret;
  // Taken from the view at the last render; paint draws the entry's ring only when it is set.
  bool key_visible = false;
  bool link_hover = false;

  Wizard(config::Settings& c, Options o) : config(c), options(std::move(o)) {}

  // Scales the edges rather than the width, so boxes that touch at 96 DPI still touch after
  // rounding. With x 5 and width 5 at 120 DPI, the edges are 6 and 13: 7 pixels wide, where the
  // width scaled alone would be 6.
  RECT box(const Box& b) const {
    return RECT{scale(b.x, dpi), scale(b.y, dpi), scale(b.x + b.width, dpi),
                scale(b.y + b.height, dpi)};
  }

  // The entry's ring (1 px) around its #2a2a2a field, in the key area.
  RECT ring_rect() const {
    RECT area = box(KEY_AREA_BOX);
    const int text = ui_win32::text_extent(entry_font.font(), L"Ag").cy;
    // The height follows the font: one text line, the padding above and below, and the border
    // twice. layout takes the same amounts off again, which leaves the entry exactly one line
    // high.
    return RECT{area.left, area.top, area.right,
                area.top + text + 2 * scale(ENTRY_PAD_Y, dpi) + 2 * scale(1, dpi)};
  }

  // Builds the fonts and the caret for the current dpi. The old fonts are deleted here while
  // existing controls still refer to them, so apply_fonts must follow once there are controls.
  void make_fonts() {
    using ui_win32::FontChoice;
    title_font.reset(ui_win32::create_font(FontChoice{L"Segoe UI Semibold", 18, FW_SEMIBOLD}, dpi));
    body_font.reset(ui_win32::create_font(FontChoice{L"Segoe UI", 11}, dpi));
    entry_font.reset(ui_win32::create_font(FontChoice{L"Segoe UI", 11}, dpi));
    link_font.reset(ui_win32::create_font(FontChoice{L"Segoe UI", 10, FW_NORMAL, true}, dpi));
    next_font.reset(ui_win32::create_font(FontChoice{L"Segoe UI Semibold", 10, FW_SEMIBOLD}, dpi));
    page_font.reset(ui_win32::create_font(FontChoice{L"Segoe UI", 9}, dpi));
    const int line = ui_win32::text_extent(entry_font.font(), L"Ag").cy;
    // A caret XORed over #2a2a2a shows as #f5f5f5.
    const COLORREF bg = rgb(COLOR_ENTRY_BG), fg = rgb(COLOR_TEXT);
    // The caret is drawn by inverting, so its bitmap holds the difference of the two colours: 0x2a
    // ^ 0xf5 is 0xdf, and 0x2a ^ 0xdf gives 0xf5 again.
    const COLORREF xored = RGB(GetRValue(bg) ^ GetRValue(fg), GetGValue(bg) ^ GetGValue(fg),
                               GetBValue(bg) ^ GetBValue(fg));
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    const int width = std::max(1, scale(CARET_WIDTH, dpi));
    // Made compatible with the screen, not with `dc`: a new memory DC holds a monochrome bitmap
    // and would yield another one.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, line);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, width, line};
    GdiObject brush(CreateSolidBrush(xored));
    FillRect(dc, &all, brush.brush());
    // The bitmap must be out of the DC before `caret` takes ownership of it, and the DC is then
    // free to be deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    caret.reset(bitmap);
  }

  void apply_fonts() {
    auto set = [](HWND h, const GdiObject& f) {
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(f.font()), TRUE);
    };
    set(title, title_font);
    set(body, body_font);
    set(entry, entry_font);
    set(link, link_font);
    set(next, next_font);
    set(page, page_font);
  }

  // Creates the children with no size or position, which layout supplies later. Needs `window` to
  // be set and make_fonts to have run, since it ends by applying the fonts.
  void create_controls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
      return CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    };
    title = child(L"STATIC", L"", SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, ID_TITLE);
    body = child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, ID_BODY);
    entry = child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, ID_KEY);
    SendMessageW(entry, EM_SETPASSWORDCHAR, 0x2022, 0);
    // SS_NOTIFY makes the static control take the mouse: without it there would be no STN_CLICKED
    // for the click and no mouse moves for the hover colour.
    link =
        child(L"STATIC", win::widen(LINK_TEXT).c_str(), SS_LEFT | SS_NOTIFY | SS_NOPREFIX, ID_LINK);
    next = child(L"BUTTON", L"", WS_TABSTOP | BS_OWNERDRAW, ID_NEXT);
    page = child(L"STATIC", L"", SS_CENTER | SS_NOPREFIX, ID_PAGE);
    // The properties come before the new procedures, because on_entry and on_link fetch the Wizard
    // from them for each message they get.
    SetPropW(entry, OBJECT_PROP, this);
    SetPropW(link, OBJECT_PROP, this);
    entry_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(entry, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Wizard::on_entry)));
    link_proc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(link, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Wizard::on_link)));
    // Pre-filled once, with the stored key; kept while the entry is hidden.
    const std::string stored = config.get_string("groq_api_key");
    if (!stored.empty()) SetWindowTextW(entry, win::widen(stored).c_str());
    apply_fonts();
  }

  void place(HWND h, const RECT& r) {
    MoveWindow(h, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  }

  // Places the controls for the current texts, fonts and dpi. The entry goes inside the ring, the
  // link directly below it, the button against the row's right edge and the page label in the
  // row's middle.
  void layout() {
    place(title, box(TITLE_BOX));
    place(body, box(BODY_BOX));
    RECT ring = ring_rect();
    const int inset_y = scale(1, dpi) + scale(ENTRY_PAD_Y, dpi);
    // Border and padding are rounded one by one, as in ring_rect. At 96 DPI this is 1 + 4 = 5, at
    // 144 DPI 2 + 6 = 8.
    const int inset_x = scale(1, dpi) + scale(ENTRY_PAD_X, dpi);
    place(entry, RECT{ring.left + inset_x, ring.top + inset_y, ring.right - inset_x,
                      ring.bottom - inset_y});
    SIZE link_size = ui_win32::text_extent(link_font.font(), ui_win32::window_text(link));
    const int link_top = ring.bottom + scale(LINK_GAP, dpi);
    place(link, RECT{ring.left, link_top, ring.left + link_size.cx, link_top + link_size.cy});
    RECT row = box(NAV_ROW_BOX);
    SIZE label = ui_win32::text_extent(next_font.font(), ui_win32::window_text(next));
    const int next_w = label.cx + 2 * scale(NEXT_PAD_X, dpi);
    const int next_h = label.cy + 2 * scale(NEXT_PAD_Y, dpi);
    // The button grows to the left with its label, since its right edge is fixed to the row's.
    place(next, RECT{row.right - next_w, row.top, row.right, row.top + next_h});
    const int page_h = ui_win32::text_extent(page_font.font(), L"0").cy;
    const int page_w = scale(PAGE_WIDTH, dpi);
    const int centre = (row.left + row.right) / 2;
    const int page_top = row.top + scale(PAGE_TOP, dpi);
    place(page,
          RECT{centre - page_w / 2, page_top, centre - page_w / 2 + page_w, page_top + page_h});
    // The ring is painted by the window and not by a control, so moving the controls alone would
    // leave it at its old place.
    InvalidateRect(window, nullptr, TRUE);
  }

  // Brings the window in line with `state`. The texts go in first because layout reads them back
  // from the controls to size the link and the button.
  void render() {
    auto view = onboarding::screen_view(state, config);
    SetWindowTextW(title, win::widen(view.title).c_str());
    SetWindowTextW(body, ui_win32::to_crlf(win::widen(view.body)).c_str());
    SetWindowTextW(next, win::widen(view.next_label).c_str());
    SetWindowTextW(page, win::widen(view.page_label).c_str());
    key_visible = view.key_entry_visible;
    ShowWindow(entry, key_visible ? SW_SHOW : SW_HIDE);
    ShowWindow(link, key_visible ? SW_SHOW : SW_HIDE);
    layout();
    if (key_visible) {
      SetFocus(entry);
    } else if (GetFocus() == entry || !GetFocus()) {
      // A hidden entry must not keep the focus. Key messages are offered to the wizard only when
      // they go to the window or one of its children, so the window takes it, while a focus on the
      // button is left alone.
      SetFocus(window);
    }
  }

  std::string entry_text() const { return win::narrow(ui_win32::window_text(entry)); }

  // Runs for the button and for Return. The window is destroyed last, because the failure message
  // needs it as its owner.
  void go_next() {
    if (onboarding::go_next(state, config, entry_text(), options.save) && !state.closed) render();
    report_save_failure();
    if (state.closed) DestroyWindow(window);
  }

  // A request to close, from the title bar or Escape. onboarding::close decides: unless it sets
  // state.closed, the window stays open.
  void on_close() {
    onboarding::close(state, config, entry_text(), options.save);
    report_save_failure();
    if (state.closed) DestroyWindow(window);
  }

  // The key could not be saved: say so over the wizard, which stays on
  // its key screen with the key still in the entry.
  void report_save_failure() {
    if (!state.save_failure) return;
    const std::wstring text = win::widen(*state.save_failure);
    state.save_failure.reset();
    ui_win32::message_box(window, text, win::widen(ui_text::APP_NAME), MB_OK | MB_ICONWARNING);
    if (key_visible) SetFocus(entry);
  }

  // A caller's open_url replaces the default browser call when one is given.
  void open_keys_page() {
    const std::string url = ui_text::keys_url();
    if (options.open_url)
      options.open_url(url);
    else
      browser::open_url(url);
  }

  void paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client;
    GetClientRect(window, &client);
    // The whole client area is filled because WM_ERASEBKGND is answered without erasing.
    FillRect(dc, &client, bg_brush.brush());
    if (key_visible) {
      RECT ring = ring_rect();
      GdiObject ring_brush(
          CreateSolidBrush(rgb(GetFocus() == entry ? COLOR_RING_FOCUS : COLOR_RING)));
      // The ring is a filled rectangle with a smaller one painted over it; what stays visible is
      // the border, coloured by whether the entry has the focus now.
      FillRect(dc, &ring, ring_brush.brush());
      const int one = scale(1, dpi);
      RECT inner{ring.left + one, ring.top + one, ring.right - one, ring.bottom - one};
      FillRect(dc, &inner, entry_brush.brush());
    }
    EndPaint(window, &ps);
  }

  // Paints the whole owner-drawn button, with a different fill while it is pressed. The font is
  // put back at the end, as the DC is only lent for this message.
  void draw_next(const DRAWITEMSTRUCT& item) {
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    GdiObject fill(CreateSolidBrush(rgb(pressed ? COLOR_ACCENT_ACTIVE : COLOR_ACCENT)));
    RECT r = item.rcItem;
    FillRect(item.hDC, &r, fill.brush());
    std::wstring text = ui_win32::window_text(item.hwndItem);
    SetBkMode(item.hDC, TRANSPARENT);
    SetTextColor(item.hDC, rgb(COLOR_NEXT_TEXT));
    HGDIOBJ old = SelectObject(item.hDC, next_font.font());
    DrawTextW(item.hDC, text.c_str(), static_cast<int>(text.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(item.hDC, old);
  }

  LRESULT color_static(HDC dc, HWND control) {
    COLORREF text = rgb(COLOR_TEXT);
    if (control == link) text = rgb(link_hover ? COLOR_ACCENT_ACTIVE : COLOR_ACCENT);
    if (control == page) text = rgb(COLOR_MUTED);
    SetTextColor(dc, text);
    // The text background has to match the returned brush, or the characters would stand in boxes
    // of another colour. The brush is a member because the control uses it after this returns.
    SetBkColor(dc, rgb(COLOR_BG));
    return reinterpret_cast<LRESULT>(bg_brush.brush());
  }

  void apply_dark_title_bar() {
    // A plain top-level window: the attribute goes on the window itself.
    const BOOL dark = TRUE;
    HRESULT result = DwmSetWindowAttribute(window, DARK_MODE_ATTRIBUTE, &dark, sizeof(dark));
    // A refusal costs only the dark caption, so it is logged at debug level and the wizard goes
    // on.
    if (FAILED(result)) {
      char code[16];
      std::snprintf(code, sizeof(code), "0x%08lx", static_cast<unsigned long>(result));
      logger().debug(std::string("DWM dark title bar failed: HRESULT ") + code);
    }
  }

  // Moves the window to a new DPI. `dpi` is set first because everything after it scales by it,
  // and layout comes last because it measures the new fonts. Only the position of `suggested` is
  // used; null keeps the current one.
  void resize_for_dpi(UINT new_dpi, const RECT* suggested) {
    dpi = new_dpi;
    make_fonts();
    apply_fonts();
    SIZE outer = ui_win32::window_size_for_client(scale(WIDTH, dpi), scale(HEIGHT, dpi), STYLE,
                                                  EX_STYLE, dpi);
    if (suggested)
      SetWindowPos(window, nullptr, suggested->left, suggested->top, outer.cx, outer.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    else
      SetWindowPos(window, nullptr, 0, 0, outer.cx, outer.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    layout();
  }

  void centre() {
    // (screen - 500) / 2 and (screen - 400) / 2, rounded down, in the
    // monitor's pixels.
    const int x = (GetSystemMetrics(SM_CXSCREEN) - scale(WIDTH, dpi)) / 2;
    // A screen smaller than the window gives a negative result, which is raised to 0 below so that
    // the title bar stays reachable.
    const int y = (GetSystemMetrics(SM_CYSCREEN) - scale(HEIGHT, dpi)) / 2;
    SetWindowPos(window, nullptr, std::max(0, x), std::max(0, y), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  static Wizard* of(HWND control) { return static_cast<Wizard*>(GetPropW(control, OBJECT_PROP)); }

  static LRESULT CALLBACK on_entry(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
    Wizard* self = of(h);
    // The control's own handling runs first: on WM_SETFOCUS it creates the standard caret, which
    // the CreateCaret below then replaces. The other way round, the standard one would win.
    LRESULT result = CallWindowProcW(self->entry_proc, h, message, wparam, lparam);
    switch (message) {
      case WM_SETFOCUS:
        CreateCaret(h, self->caret.bitmap(), 0, 0);
        ShowCaret(h);
        [[fallthrough]];
      case WM_KILLFOCUS: {
        RECT ring = self->ring_rect();
        // Gaining and losing the focus both end here, so paint picks the ring's colour anew.
        InvalidateRect(self->window, &ring, FALSE);
        break;
      }
      case WM_NCDESTROY:
        RemovePropW(h, OBJECT_PROP);
        break;
    }
    return result;
  }

  static LRESULT CALLBACK on_link(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
    Wizard* self = of(h);
    switch (message) {
      case WM_MOUSEMOVE:
        if (!self->link_hover) {
          self->link_hover = true;
          // A leave request is good for one WM_MOUSELEAVE, so it is made again each time the
          // pointer enters. link_hover keeps further moves from repeating it.
          TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, h, 0};
          TrackMouseEvent(&track);
          InvalidateRect(h, nullptr, TRUE);
        }
        break;
      case WM_MOUSELEAVE:
        self->link_hover = false;
        InvalidateRect(h, nullptr, TRUE);
        break;
      case WM_NCDESTROY:
        RemovePropW(h, OBJECT_PROP);
        break;
    }
    return CallWindowProcW(self->link_proc, h, message, wparam, lparam);
  }
};

// Turns the window's messages into calls on its Wizard. Until WM_NCCREATE has stored the pointer
// there is none, and the earlier messages go to the default procedure.
LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Wizard* wizard = ui_win32::window_object<Wizard>(window, message, lparam);
  if (!wizard) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      // Claims the background as erased; paint fills it in one go, which avoids a flash between
      // the two.
      return 1;
    case WM_PAINT:
      wizard->paint();
      return 0;
    case WM_CTLCOLORSTATIC:
      return wizard->color_static(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
    case WM_CTLCOLOREDIT: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, rgb(COLOR_TEXT));
      SetBkColor(dc, rgb(COLOR_ENTRY_BG));
      return reinterpret_cast<LRESULT>(wizard->entry_brush.brush());
    }
    case WM_DRAWITEM: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      if (item->CtlID == static_cast<UINT>(ID_NEXT)) {
        wizard->draw_next(*item);
        return TRUE;
      }
      break;
    }
    case WM_SETCURSOR: {
      HWND over = reinterpret_cast<HWND>(wparam);
      // The children pass WM_SETCURSOR up to their parent first, and TRUE keeps them from setting
      // the arrow again.
      if ((over == wizard->next || over == wizard->link) && LOWORD(lparam) == HTCLIENT) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    }
    case WM_COMMAND:
      // Mouse clicks and the space bar on the focused button arrive here; Return is taken earlier,
      // in the message loop.
      if (LOWORD(wparam) == ID_NEXT && HIWORD(wparam) == BN_CLICKED) {
        wizard->go_next();
        return 0;
      }
      if (LOWORD(wparam) == ID_LINK && HIWORD(wparam) == STN_CLICKED) {
        wizard->open_keys_page();
        return 0;
      }
      break;
    case WM_TIMER:
      if (wparam == TOPMOST_TIMER) {
        // The timer serves once: it ends the short topmost phase begun in show_onboarding.
        KillTimer(window, TOPMOST_TIMER);
        SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        return 0;
      }
      break;
    case WM_DPICHANGED:
      // The high word is the vertical DPI, and lparam points to the rectangle the system proposes
      // for the new monitor.
      wizard->resize_for_dpi(HIWORD(wparam), reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_CLOSE:
      // Not passed on, since the default handling would destroy the window whatever on_close
      // decided.
      wizard->on_close();
      return 0;
    case WM_DESTROY:
      // Ends run_message_loop, and with it show_onboarding.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void show_onboarding(config::Settings& config, const Options& options) {
  logger().info(onboarding::creating_wizard_line(Platform::windows, TOOLKIT_NOTE));
  Wizard wizard(config, options);
  // The window does not exist yet, so the primary monitor's DPI serves as a first guess; it is
  // compared with the real one after creation.
  wizard.dpi = ui_win32::primary_dpi();
  wizard.make_fonts();
  const wchar_t* cls = ui_win32::register_class(WINDOW_CLASS, window_proc);
  SIZE outer = ui_win32::window_size_for_client(scale(WIDTH, wizard.dpi), scale(HEIGHT, wizard.dpi),
                                                STYLE, EX_STYLE, wizard.dpi);
  HWND window = CreateWindowExW(EX_STYLE, cls, win::widen(ui_text::APP_NAME).c_str(), STYLE,
                                CW_USEDEFAULT, CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr,
                                GetModuleHandleW(nullptr), &wizard);
  if (!window) {
    logger().error("Failed to create the onboarding window: " + win::error_text(GetLastError()));
    return;
  }
  // Set by hand after creation, and before create_controls, which uses it as the parent.
  wizard.window = window;
  wizard.create_controls();
  wizard.apply_dark_title_bar();
  UINT landed = ui_win32::window_dpi(window);
  // Without a suggested rectangle the window keeps its place; centre moves it next, using the
  // corrected dpi.
  if (landed != wizard.dpi) wizard.resize_for_dpi(landed, nullptr);
  wizard.centre();
  // Run before the window is shown, so that it appears with its texts and layout complete.
  wizard.render();
  ShowWindow(window, SW_SHOW);
  // In front of the other windows when it opens, without staying there.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetTimer(window, TOPMOST_TIMER, TOPMOST_MS, nullptr);
  SetForegroundWindow(window);
  if (!wizard.key_visible) SetFocus(window);
  // Both keys work wherever the focus is, also in the entry, because they are seen before the
  // focused control gets them. Returning false leaves other keys, such as Tab, to the dialog
  // handling.
  ui_win32::run_message_loop(window, [&wizard](WPARAM key) {
    if (key == VK_RETURN) {
      wizard.go_next();
      return true;
    }
    if (key == VK_ESCAPE) {
      wizard.on_close();
      return true;
    }
    return false;
  });
}

}  // namespace sayvel::wizard_win32
