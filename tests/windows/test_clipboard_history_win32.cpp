// ctest-desktop
// A dictation into Notepad as Windows' clipboard history sees it. Only real
// Windows has the history: the hosted Windows workflow turns it on (the
// EnableClipboardHistory value) and sets SAYVEL_TEST_CLIPBOARD_HISTORY=1,
// which makes this check that it is on; under wine the marks are checked
// all the same, wine's clipboard carrying them as any format. The
// dictated text lands in Notepad and carries, while it is on the
// clipboard, the marks that keep it out of the history and the cloud
// clipboard; the earlier clipboard, which carried such marks itself (as a
// password manager's copy does), comes back with them, so that the
// restore does not put it into the history either. A clipboard listener
// of the test's own sees every change, as the history does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paste.h"
#include "win_test_support.h"
#include "windows/ui_driver_win32.h"

namespace sayvel {
namespace {

using namespace testing;

const std::string DICTATION = "Dictated with the history on \u2014 \u2713";
const std::wstring DICTATION_W = L"Dictated with the history on \u2014 \u2713";
const std::wstring EARLIER = L"an earlier secret";
const wchar_t* const MARKS[] = {L"ExcludeClipboardContentFromMonitorProcessing",
                                L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"};

struct Sample {
  std::wstring text;
  bool marked;  // all three marks
};

bool clipboard_marked() {
  for (const wchar_t* mark : MARKS)
    if (!IsClipboardFormatAvailable(RegisterClipboardFormatW(mark))) return false;
  return true;
}

// What the clipboard held at each change, as a history listener sees it.
class Listener {
 public:
  Listener() {
    window_ =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    previous_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
    AddClipboardFormatListener(window_);
  }
  ~Listener() {
    RemoveClipboardFormatListener(window_);
    DestroyWindow(window_);
  }
  std::vector<Sample> samples;

 private:
  static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_CLIPBOARDUPDATE) {
      self->samples.push_back({clipboard_text(), clipboard_marked()});
      return 0;
    }
    return CallWindowProcW(self->previous_, window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
  WNDPROC previous_ = nullptr;
};

void set_marked_clipboard(const std::wstring& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  auto put = [](UINT format, const void* data, size_t bytes) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    memcpy(GlobalLock(memory), data, bytes);
    GlobalUnlock(memory);
    SetClipboardData(format, memory);
  };
  put(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  const DWORD zero = 0;
  for (const wchar_t* mark : MARKS) put(RegisterClipboardFormatW(mark), &zero, sizeof zero);
  CloseClipboard();
}

std::wstring notepad_text(HWND notepad) {
  HWND edit = FindWindowExW(notepad, nullptr, L"Edit", nullptr);
  if (!edit) return {};
  wchar_t text[512] = {};
  SendMessageW(edit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
  return text;
}

TEST(ClipboardHistory, DictationIntoNotepadStaysOutOfTheHistoryAndTheEarlierMarksComeBack) {
  wchar_t flag[8] = {};
  if (GetEnvironmentVariableW(L"SAYVEL_TEST_CLIPBOARD_HISTORY", flag, 8) &&
      std::wstring(flag) == L"1") {
    DWORD history = 0, size = sizeof history;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Clipboard",
                           L"EnableClipboardHistory", RRF_RT_REG_DWORD, nullptr, &history, &size),
              ERROR_SUCCESS);
    ASSERT_EQ(history, 1u) << "clipboard history is off";
  }

  WineProgram program(L"notepad.exe", L"Notepad");
  HWND notepad = program.window();
  ASSERT_TRUE(notepad);
  bring_to_front(notepad);
  ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == notepad; }, 5s));

  set_marked_clipboard(EARLIER);
  Listener listener;
  delivery::PasteResult result;
  run_while_pumping([&] { result = paste::paste(DICTATION, true); });
  ASSERT_TRUE(pump_until([&] { return notepad_text(notepad) == DICTATION_W; }, 5000ms))
      << "Notepad holds: " << win::narrow(notepad_text(notepad));
  // Notepad got the text, but later than the paste waits for a read: on a
  // starved machine that is the paste's rule (not pasted, nothing put
  // back), and what this test checks cannot be seen.
  if (result.kind == delivery::PasteResult::Kind::not_pasted && result.reason == delivery::NOT_READ)
    GTEST_SKIP() << "Notepad read the text after the paste's read limit (a loaded machine)";
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted);
  pump_until([&] { return clipboard_text() == EARLIER; }, 3000ms);

  bool dictation_seen = false;
  for (const Sample& sample : listener.samples) {
    if (sample.text != DICTATION_W) continue;
    dictation_seen = true;
    EXPECT_TRUE(sample.marked) << "the dictated text went into the history unmarked";
  }
  EXPECT_TRUE(dictation_seen);
  EXPECT_EQ(clipboard_text(), EARLIER);
  EXPECT_TRUE(clipboard_marked()) << "the earlier clipboard came back without its marks";
}

}  // namespace
}  // namespace sayvel
