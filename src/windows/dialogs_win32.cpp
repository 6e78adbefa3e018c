#include "windows/dialogs_win32.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <thread>

#include "platform/dialogs.h"
#include "windows/ui_win32.h"
#include "windows/win32.h"

namespace sayvel::dialogs_win32 {

namespace {

using ui_win32::scale;

// input is a single masked line, editor a multi-line text, and toggle the same editor with a
// checkbox above it.
enum class Kind { input, editor, toggle };

// Width of the key entry dialog's client area (its height follows the
// message), 96-DPI pixels.
constexpr int INPUT_WIDTH = 320;
constexpr int INPUT_BUTTON_WIDTH = 80;

// Lives on the caller's stack while the dialog thread works on it through a reference; the join in
// run_on_own_thread is what lets the caller read it without a lock.
struct Dialog {
  Kind kind = Kind::editor;
  std::wstring title;
  std::wstring message;
  std::wstring initial;
  bool enabled = false;

  UINT dpi = ui_win32::LOGICAL_DPI;
  ui_win32::GdiObject font;
  HWND window = nullptr;
  HWND label = nullptr;
  HWND field = nullptr;  // the entry or the editor
  // Stays null except for Kind::toggle; layout and answer test it to tell whether there is a
  // checkbox.
  HWND check = nullptr;
  HWND accept = nullptr;  // OK or Save
  HWND cancel = nullptr;

  // Set by answer() alone; text and checked mean nothing while it is false.
  bool answered = false;
  std::wstring text;
  bool checked = false;

  int button_width() const {
    if (kind == Kind::input) return scale(INPUT_BUTTON_WIDTH, dpi);
    // Ten characters of the dialog's font, and the button's own margins.
    return ui_win32::text_extent(font.font(), L"0000000000").cx + scale(12, dpi);
  }
  int button_height() const {
    return ui_win32::text_extent(font.font(), L"Ag").cy + scale(10, dpi);
  }
  int line_height() const { return ui_win32::text_extent(font.font(), L"Ag").cy; }

  // The input dialog's client height for its width.
  int input_height() const {
    // The sum follows the vertical steps of layout's input branch: margin, message, gap, entry,
    // gap, buttons, margin. A change to one needs the same change in the other, or the buttons
    // miss the bottom margin.
    const int m = scale(MARGIN, dpi);
    const int width = scale(INPUT_WIDTH, dpi) - 2 * m;
    return m + ui_win32::wrapped_height(font.font(), message, width) + scale(8, dpi) +
           line_height() + scale(8, dpi) + scale(12, dpi) + button_height() + m;
  }

  void create_children() {
    font.reset(ui_win32::message_font(dpi));
    HINSTANCE instance = GetModuleHandleW(nullptr);
    // Children start at zero size and get their place from layout. The order of creation is also
    // their tab order.
    auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, int id) {
      HWND h =
          CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
      SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font.font()), FALSE);
      return h;
    };
    label = child(L"STATIC", message.c_str(), SS_LEFT | SS_NOPREFIX, 0, ID_MESSAGE);
    if (kind == Kind::input) {
      field = child(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, WS_EX_CLIENTEDGE,
                    ID_ENTRY);
      // A mask character in place of every character typed.
      SendMessageW(field, EM_SETPASSWORDCHAR, 0x2022, 0);
      SetWindowTextW(field, initial.c_str());
      accept = child(L"BUTTON", L"OK", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, ID_OK);
      cancel = child(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, ID_CANCEL);
    } else {
      if (kind == Kind::toggle) {
        check =
            child(L"BUTTON", L"Enable custom prompt", WS_TABSTOP | BS_AUTOCHECKBOX, 0, ID_CHECK);
        SendMessageW(check, BM_SETCHECK, enabled ? BST_CHECKED : BST_UNCHECKED, 0);
      }
      field = child(L"EDIT", L"",
                    WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL,
                    WS_EX_CLIENTEDGE, ID_EDITOR);
      // Zero raises the limit on typed text to the control's maximum; with the default, a long
      // text would stop taking keys.
      SendMessageW(field, EM_SETLIMITTEXT, 0, 0);
      // The multi-line control breaks lines at CR LF, so a bare LF would not show as a break.
      // answer() converts back.
      SetWindowTextW(field, ui_win32::to_crlf(initial).c_str());
      // Buttons packed from the right: Save, then Cancel to its left; the
      // tab order follows the editor, Cancel, Save.
      cancel = child(L"BUTTON", L"Cancel", WS_TABSTOP | BS_PUSHBUTTON, 0, ID_CANCEL);
      accept = child(L"BUTTON", L"Save", WS_TABSTOP | BS_PUSHBUTTON, 0, ID_SAVE);
    }
  }

  // Places the children from the current client size, font and DPI, so it must run again after a
  // change to one of them.
  void layout() {
    RECT client;
    GetClientRect(window, &client);
    const int w = client.right, h = client.bottom;
    const int m = scale(MARGIN, dpi), s4 = scale(4, dpi);
    const int bw = button_width(), bh = button_height();
    if (kind == Kind::input) {
      const int inner = w - 2 * m;
      int y = m;
      int lh = ui_win32::wrapped_height(font.font(), message, inner);
      MoveWindow(label, m, y, inner, lh, TRUE);
      y += lh + scale(8, dpi);
      const int eh = line_height() + scale(8, dpi);
      MoveWindow(field, m, y, inner, eh, TRUE);
      y += eh + scale(12, dpi);
      // Buttons are placed from the right edge. At 96 DPI with w = 320 and bw = 80, Cancel starts
      // at 240 - m and OK at 320 - m - 80 - 8 - 80 = 152 - m.
      MoveWindow(cancel, w - m - bw, y, bw, bh, TRUE);
      MoveWindow(accept, w - m - bw - scale(8, dpi) - bw, y, bw, bh, TRUE);
      return;
    }
    int y = m;
    // A window narrower than its two margins would give a negative width, hence the floor of zero.
    const int wrap = std::max(0, std::min(scale(MESSAGE_WRAP, dpi), w - 2 * m));
    const int lh = ui_win32::wrapped_height(font.font(), message, wrap);
    MoveWindow(label, m, y, wrap, lh, TRUE);
    y += lh + s4;
    if (check) {
      const int ch = line_height() + s4;
      MoveWindow(check, m, y, std::max(0, w - 2 * m), ch, TRUE);
      y += ch + s4;
    }
    y += s4;
    // The button row hangs from the bottom edge and the editor takes the height left between. At
    // 96 DPI a row at 300 ends the editor at 300 - 4 - 4 = 292.
    const int row = h - m - bh;
    const int save_x = w - m - bw;
    MoveWindow(accept, save_x, row, bw, bh, TRUE);
    MoveWindow(cancel, save_x - s4 - bw, row, bw, bh, TRUE);
    const int editor_bottom = row - s4 - s4;
    MoveWindow(field, m, y, std::max(0, w - 2 * m), std::max(0, editor_bottom - y), TRUE);
  }

  // The controls must be read before DestroyWindow, which destroys them along with the window.
  void answer() {
    text = ui_win32::window_text(field);
    if (kind != Kind::input) text = ui_win32::to_lf(text);
    checked = check && SendMessageW(check, BM_GETCHECK, 0, 0) == BST_CHECKED;
    answered = true;
    DestroyWindow(window);
  }

  // Called from the message loop, because key presses go to the focused child and not to the
  // dialog's own window procedure. True means the key was dealt with here.
  bool on_key(WPARAM key) {
    if (key == VK_ESCAPE) {
      DestroyWindow(window);
      return true;
    }
    // Return is OK in the key entry; the editors take it as a line break.
    if (key == VK_RETURN && kind == Kind::input) {
      // Return on a focused Cancel button must cancel rather than submit the entry.
      if (GetFocus() == cancel) {
        DestroyWindow(window);
      } else {
        answer();
      }
      return true;
    }
    return false;
  }
};

LRESULT CALLBACK dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Dialog* dialog = ui_win32::window_object<Dialog>(window, message, lparam);
  // Some messages, such as WM_GETMINMAXINFO, can come before creation has handed over the Dialog
  // pointer.
  if (!dialog) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_CREATE:
      // WM_CREATE arrives while CreateWindowExW is still running, so the handle is stored here for
      // create_children to use as the parent.
      dialog->window = window;
      dialog->create_children();
      return 0;
    case WM_SIZE:
      // The size can be reported before the children exist; the label is the first one created.
      if (dialog->label) dialog->layout();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case ID_OK:
        case ID_SAVE:
          if (HIWORD(wparam) == BN_CLICKED) dialog->answer();
          return 0;
        case ID_CANCEL:
        // IDCANCEL is the id the system's dialog keyboard handling sends for Escape, so it is
        // treated like the Cancel button.
        case IDCANCEL:
          DestroyWindow(window);
          return 0;
      }
      break;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DPICHANGED: {
      dialog->dpi = HIWORD(wparam);
      HFONT next = ui_win32::message_font(dialog->dpi);
      // Controls keep the font handle they are given, so they move to the new font before the old
      // one is replaced.
      for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(next), TRUE);
      dialog->font.reset(next);
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      // Needed even if the suggested size equals the current one, since no WM_SIZE would follow
      // and the new font changes the measurements.
      dialog->layout();
      return 0;
    }
    case WM_DESTROY:
      // Ends the loop of the dialog's own thread; message loops on other threads are not affected.
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Creates the dialog's window(s) and runs its loop; on the dialog thread.
void run_dialog(Dialog& dialog) {
  const wchar_t* cls = ui_win32::register_class(
      dialog.kind == Kind::input ? INPUT_CLASS : EDITOR_CLASS, dialog_proc);
  dialog.dpi = ui_win32::primary_dpi();
  // The dialog's font is needed for its size; the window makes its own.
  dialog.font.reset(ui_win32::message_font(dialog.dpi));

  HWND root = nullptr;
  DWORD style, ex_style = WS_EX_TOPMOST;
  int width, height;
  if (dialog.kind == Kind::input) {
    // A hidden, topmost root window owns the input dialog.
    root = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0,
                           nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    ex_style |= WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    width = scale(INPUT_WIDTH, dialog.dpi);
    height = dialog.input_height();
  } else {
    style = WS_OVERLAPPEDWINDOW;
    ex_style |= WS_EX_CONTROLPARENT;
    width = scale(EDITOR_WIDTH, dialog.dpi);
    height = scale(dialog.kind == Kind::toggle ? TOGGLE_EDITOR_HEIGHT : EDITOR_HEIGHT, dialog.dpi);
  }
  // CreateWindowExW takes the outer size, so borders and caption are added to the client size
  // wanted.
  SIZE outer = ui_win32::window_size_for_client(width, height, style, ex_style, dialog.dpi);
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  if (root) {
    // CW_USEDEFAULT does not place popup windows, so the input dialog is centred by hand: an outer
    // width of 336 on a 1920 pixel screen gives x = 792. A dialog larger than the screen starts at
    // 0.
    x = std::max(0, static_cast<int>((GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2));
    y = std::max(0, static_cast<int>((GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2));
  }
  HWND window = CreateWindowExW(ex_style, cls, dialog.title.c_str(), style, x, y, outer.cx,
                                outer.cy, root, nullptr, GetModuleHandleW(nullptr), &dialog);
  if (!window) {
    // Read at once, before later calls can overwrite it. The early return leaves answered false,
    // so the caller sees a cancelled dialog.
    DWORD code = GetLastError();
    std::fprintf(stderr, "Sayvel: the dialog \"%s\" could not be opened: %s\n",
                 win::narrow(dialog.title).c_str(), win::error_text(code).c_str());
    if (root) DestroyWindow(root);
    return;
  }
  // Sizes in logical pixels at the monitor the window landed on.
  UINT landed = ui_win32::window_dpi(window);
  // The first size assumed the primary monitor's DPI. On a 144 DPI monitor the input width of 320
  // becomes 480, and font and height are measured anew.
  if (landed != dialog.dpi) {
    dialog.dpi = landed;
    dialog.font.reset(ui_win32::message_font(landed));
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
      SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(dialog.font.font()), FALSE);
    int w = dialog.kind == Kind::input ? scale(INPUT_WIDTH, landed) : scale(EDITOR_WIDTH, landed);
    int h = dialog.kind == Kind::input
                ? dialog.input_height()
                : scale(dialog.kind == Kind::toggle ? TOGGLE_EDITOR_HEIGHT : EDITOR_HEIGHT, landed);
    SIZE resized = ui_win32::window_size_for_client(w, h, style, ex_style, landed);
    SetWindowPos(window, nullptr, 0, 0, resized.cx, resized.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  dialog.layout();
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(dialog.field);
  // Selects the prefilled value, so that typing replaces it.
  if (dialog.kind == Kind::input) SendMessageW(dialog.field, EM_SETSEL, 0, -1);
  ui_win32::run_message_loop(window, [&dialog](WPARAM key) { return dialog.on_key(key); });
  // Destroyed after the loop, because destroying an owner also destroys the windows it owns.
  if (root) DestroyWindow(root);
}

// Runs `dialog` on a thread of its own and waits for it.
void run_on_own_thread(Dialog& dialog) {
  std::thread thread([&dialog] {
    try {
      run_dialog(dialog);
    } catch (const std::exception& e) {
      // An exception leaving a thread function would end the program. The flag is cleared so that
      // a failure after answer() does not pass for an answer.
      dialog.answered = false;
      std::fprintf(stderr, "Sayvel: dialog failed: %s\n", e.what());
    }
  });
  thread.join();
}

Dialog make(Kind kind, const std::string& title, const std::string& message,
            const std::string& initial) {
  Dialog dialog;
  dialog.kind = kind;
  dialog.title = win::widen(title);
  // The message is converted here for all kinds, while initial stays as given: create_children
  // converts it for the editors, and the single-line entry takes it unchanged.
  dialog.message = ui_win32::to_crlf(win::widen(message));
  dialog.initial = win::widen(initial);
  return dialog;
}

}  // namespace

void show_alert(const std::string& title, const std::string& message) {
  ui_win32::message_box(nullptr, win::widen(message), win::widen(title), ALERT_STYLE);
}

bool ask_ok_cancel(const std::string& title, const std::string& message) {
  return ui_win32::message_box(nullptr, win::widen(message), win::widen(title), OK_CANCEL_STYLE) ==
         IDOK;
}

std::optional<std::string> ask_string(const std::string& title, const std::string& message,
                                      const std::string& initial) {
  Dialog dialog = make(Kind::input, title, message, initial);
  run_on_own_thread(dialog);
  // An empty optional means no answer, which differs from OK on an empty entry: that returns an
  // empty string.
  if (!dialog.answered) return std::nullopt;
  return win::narrow(dialog.text);
}

std::optional<std::string> ask_text_multiline(const std::string& title, const std::string& message,
                                              const std::string& initial) {
  Dialog dialog = make(Kind::editor, title, message, initial);
  run_on_own_thread(dialog);
  if (!dialog.answered) return std::nullopt;
  return win::narrow(dialog.text);
}

std::optional<settings_dialogs::PromptAnswer> ask_text_multiline_with_checkbox(
    const std::string& title, const std::string& message, const std::string& initial,
    bool enabled) {
  Dialog dialog = make(Kind::toggle, title, message, initial);
  // Must be set before the thread starts, as create_children reads it for the checkbox's first
  // state.
  dialog.enabled = enabled;
  run_on_own_thread(dialog);
  if (!dialog.answered) return std::nullopt;
  // The text is returned even when the box is unchecked, so the caller can keep it while the
  // prompt is off.
  return settings_dialogs::PromptAnswer{win::narrow(dialog.text), dialog.checked};
}

}  // namespace sayvel::dialogs_win32

namespace sayvel::dialogs {

settings_dialogs::DialogOps dialog_ops() {
  settings_dialogs::DialogOps ops;
  ops.ask_ok_cancel = dialogs_win32::ask_ok_cancel;
  ops.ask_string = dialogs_win32::ask_string;
  ops.multiline = dialogs_win32::ask_text_multiline;
  ops.with_toggle = dialogs_win32::ask_text_multiline_with_checkbox;
  // The third argument has no use in a message box and is ignored.
  ops.alert = [](const std::string& title, const std::string& message, const std::string&) {
    dialogs_win32::show_alert(title, message);
  };
  // The result is dropped because open_url logs its own failures.
  ops.open_browser = [](const std::string& url) { browser::open_url(url); };
  return ops;
}

}  // namespace sayvel::dialogs
