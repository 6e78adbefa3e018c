// ctest-desktop
// Paste under wine: into an edit control of the test's own window, read
// back with WM_GETTEXT, the clipboard checked through the Win32 clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/keys.h"
#include "platform/paste.h"
#include "win_test_support.h"
#include "windows/keys_win32.h"

namespace sayvel {
namespace {

using namespace testing;

const std::string DICTATION = "Caf\u00e9 cr\u00e8me \u2014 \u2713 done";
const std::wstring DICTATION_W = L"Caf\u00e9 cr\u00e8me \u2014 \u2713 done";

// A clipboard listener in a process of its own, as clipboard histories and
// password managers are: it reads the text at every clipboard change. The
// test program started again with SAYVEL_TEST_LISTENER set to the name of
// an event, which it sets once it listens; it runs until it is ended.
const bool g_listener_probe = [] {
  wchar_t ready_name[128] = {};
  if (!GetEnvironmentVariableW(L"SAYVEL_TEST_LISTENER", ready_name, 128)) return false;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_CLIPBOARDUPDATE) {
      for (int i = 0; i < 50 && !OpenClipboard(hwnd); ++i) Sleep(2);
      GetClipboardData(CF_UNICODETEXT);
      CloseClipboard();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SayvelTestListener";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"listener", WS_OVERLAPPED, 0, 0, 10, 10,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd || !AddClipboardFormatListener(hwnd)) std::_Exit(2);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name);
  if (ready) SetEvent(ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  std::_Exit(0);
}();

// A slow clipboard owner in a process of its own: it copies a text and an
// image, the image by delayed rendering, and takes 300 ms to render it.
// Started as the listener is, with SAYVEL_TEST_SLOW_OWNER.
const bool g_slow_owner_probe = [] {
  wchar_t ready_name[128] = {};
  if (!GetEnvironmentVariableW(L"SAYVEL_TEST_SLOW_OWNER", ready_name, 128)) return false;
  WNDCLASSW wc{};
  wc.lpfnWndProc = [](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
    if (msg == WM_RENDERFORMAT && w == CF_DIB) {
      Sleep(300);
      HGLOBAL image = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4096);
      SetClipboardData(CF_DIB, image);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, w, l);
  };
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"SayvelTestSlowOwner";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"slow owner", WS_OVERLAPPED, 0, 0, 10, 10,
                              nullptr, nullptr, wc.hInstance, nullptr);
  if (!hwnd || !OpenClipboard(hwnd)) std::_Exit(2);
  EmptyClipboard();
  const wchar_t text[] = L"the slow owner's text";
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(memory), text, sizeof text);
  GlobalUnlock(memory);
  SetClipboardData(CF_UNICODETEXT, memory);
  SetClipboardData(CF_DIB, nullptr);
  CloseClipboard();
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready_name);
  if (ready) SetEvent(ready);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  std::_Exit(0);
}();

// A probe process: this program started again with `variable` set to the
// name of an event that the probe sets once it is ready; ended when the
// object goes.
class Probe {
 public:
  explicit Probe(const wchar_t* variable) {
    const wchar_t* name = L"SayvelTestProbeReady";
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, name);
    ResetEvent(ready);
    SetEnvironmentVariableW(variable, name);
    EXPECT_TRUE(start_self(ready, info_)) << "never ready";
    SetEnvironmentVariableW(variable, nullptr);
    CloseHandle(ready);
  }
  ~Probe() {
    TerminateProcess(info_.hProcess, 0);
    WaitForSingleObject(info_.hProcess, 10000);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

 private:
  PROCESS_INFORMATION info_{};
};

// The clipboard's sequence number when the chord's first key went out, from
// a low-level hook (run before SendInput returns), and something to do
// then on a thread of its own.
class AtTheChord {
 public:
  explicit AtTheChord(std::function<void()> action = nullptr) : action_(std::move(action)) {
    instance() = this;
    hook_.emplace(proc);
  }
  ~AtTheChord() {
    hook_.reset();
    instance() = nullptr;
    if (worker_.joinable()) worker_.join();
  }
  AtTheChord(const AtTheChord&) = delete;
  AtTheChord& operator=(const AtTheChord&) = delete;
  std::optional<DWORD> sequence() const {
    std::lock_guard l(mutex_);
    return sequence_;
  }

 private:
  static AtTheChord*& instance() {
    static AtTheChord* current = nullptr;
    return current;
  }
  static LRESULT CALLBACK proc(int code, WPARAM w, LPARAM l) {
    if (code == HC_ACTION && instance()) {
      AtTheChord& self = *instance();
      std::lock_guard lock(self.mutex_);
      if (!self.sequence_) {
        self.sequence_ = GetClipboardSequenceNumber();
        if (self.action_) self.worker_ = std::thread(self.action_);
      }
    }
    return CallNextHookEx(nullptr, code, w, l);
  }
  std::function<void()> action_;
  mutable std::mutex mutex_;
  std::optional<DWORD> sequence_;
  std::thread worker_;
  std::optional<KeyboardHookThread> hook_;
};

class PasteWin32 : public ::testing::Test {
 protected:
  delivery::PasteResult paste_now(const std::string& text, bool restore) {
    delivery::PasteResult result;
    run_while_pumping([&] { result = paste::paste(text, restore); });
    pump_for(std::chrono::milliseconds(100));
    return result;
  }
  TestWindow window;
};

TEST_F(PasteWin32, LandsInTheFocusedEditAndTheEarlierTextComesBack) {
  set_clipboard_text(L"earlier \u00fcml\u00e4ut text");
  auto result = paste_now(DICTATION, true);
  EXPECT_EQ(window.text(), DICTATION_W);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted);  // the edit control read at once
  EXPECT_EQ(clipboard_text(), L"earlier \u00fcml\u00e4ut text");
}

// A busy application reads the clipboard 600 ms after its Ctrl+V: it gets
// the dictated text, and the earlier text comes back after its read.
TEST_F(PasteWin32, ALateReaderGetsTheTextAndTheEarlierTextComesBackAfterItsRead) {
  set_clipboard_text(L"earlier text");
  window.paste_delay_ms = 600;
  auto result = paste_now(DICTATION, true);
  EXPECT_EQ(window.text(), DICTATION_W);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted);
  EXPECT_EQ(clipboard_text(), L"earlier text");
}

// Another program opens the clipboard just after the target has read
// and keeps it open through the restore: the text was pasted, and the
// paste says so, with the restore's failure.
TEST_F(PasteWin32, AClipboardHeldOpenDuringTheRestoreIsStillAPaste) {
  set_clipboard_text(L"earlier text");
  std::thread holder;
  std::promise<void> holding;
  window.after_paste = [&] {
    holder = std::thread([&] {
      OpenClipboard(nullptr);
      holding.set_value();
      Sleep(1500);
      CloseClipboard();
    });
    holding.get_future().wait();
  };
  auto result = paste_now(DICTATION, true);
  holder.join();
  EXPECT_EQ(window.text(), DICTATION_W);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::restore_failed);
  EXPECT_NE(result.reason.find("cannot open the clipboard"), std::string::npos) << result.reason;
}

// A listener reads every change at once, also the text's fresh offers
// before and after the chord: only the target's read ends the wait, so a
// target that reads 300 ms after its Ctrl+V gets the dictated text.
TEST_F(PasteWin32, AListenersReadsAreNotTheTargets) {
  Probe listener(L"SAYVEL_TEST_LISTENER");
  set_clipboard_text(L"earlier secret");
  window.paste_delay_ms = 300;
  auto result = paste_now(DICTATION, true);
  EXPECT_EQ(window.text(), DICTATION_W);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_EQ(clipboard_text(), L"earlier secret");
}

// Another program copies just after the chord, before the target's late
// read: its copy is what the target pastes and what stays; the dictation
// was not pasted.
TEST_F(PasteWin32, AnotherProgramsCopyAfterTheChordIsNeverOverwritten) {
  set_clipboard_text(L"earlier");
  window.paste_delay_ms = 800;
  delivery::PasteResult result;
  {
    AtTheChord chord([] { set_clipboard_text(L"their copy"); });
    result = paste_now(DICTATION, true);
  }
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, delivery::TAKEN);
  EXPECT_EQ(window.text(), L"their copy");
  EXPECT_EQ(clipboard_text(), L"their copy");
}

// A target that reads only after the limit: nothing is put back, the
// paste says the text was not pasted, and the late read gets the text.
TEST_F(PasteWin32, ATextNotReadWithinTheLimitIsNotPastedAndStaysOnTheClipboard) {
  set_clipboard_text(L"earlier");
  window.paste_delay_ms = 2600;
  auto result = paste_now(DICTATION, true);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, delivery::NOT_READ);
  EXPECT_TRUE(pump_until([&] { return window.text() == DICTATION_W; }, 3000ms));
  EXPECT_EQ(clipboard_text(), DICTATION_W);
}

// On the remote route the text is on the clipboard before the chord and
// nothing changes it after: a remote-desktop client would show its own
// clipboard selection at a second change.
TEST_F(PasteWin32, WithoutRestoreNothingChangesTheClipboardAfterTheChord) {
  Probe listener(L"SAYVEL_TEST_LISTENER");
  set_clipboard_text(L"earlier");
  std::optional<DWORD> at_chord;
  {
    AtTheChord chord;
    paste_now("for the remote side", false);
    at_chord = chord.sequence();
  }
  EXPECT_EQ(window.text(), L"for the remote side");
  ASSERT_TRUE(at_chord.has_value());
  EXPECT_EQ(GetClipboardSequenceNumber(), *at_chord);
}

TEST_F(PasteWin32, WithoutRestoreTheTextStaysOnTheClipboard) {
  set_clipboard_text(L"earlier");
  paste_now("for the remote side", false);
  EXPECT_EQ(window.text(), L"for the remote side");
  EXPECT_EQ(clipboard_text(), L"for the remote side");
}

TEST_F(PasteWin32, ClipboardWithoutTextHoldsEmptyTextAfterwards) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL bytes = GlobalAlloc(GMEM_MOVEABLE, 4);
  SetClipboardData(RegisterClipboardFormatW(L"Sayvel test image"), bytes);
  CloseClipboard();
  paste_now("text", true);
  EXPECT_EQ(window.text(), L"text");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(clipboard_text(), L"");
  EXPECT_FALSE(IsClipboardFormatAvailable(RegisterClipboardFormatW(L"Sayvel test image")));
}

// An image copied before a dictation is still there after it, with its
// text (an HTML copy holds both).
TEST_F(PasteWin32, AnImageAndItsTextOnTheClipboardSurviveADictation) {
  std::string dib(4096, '\0');
  for (size_t i = 0; i < dib.size(); ++i) dib[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL bytes = GlobalAlloc(GMEM_MOVEABLE, dib.size());
  std::memcpy(GlobalLock(bytes), dib.data(), dib.size());
  GlobalUnlock(bytes);
  SetClipboardData(CF_DIB, bytes);
  HGLOBAL text = GlobalAlloc(GMEM_MOVEABLE, sizeof L"caption");
  std::memcpy(GlobalLock(text), L"caption", sizeof L"caption");
  GlobalUnlock(text);
  SetClipboardData(CF_UNICODETEXT, text);
  CloseClipboard();
  paste_now("text", true);
  EXPECT_EQ(window.text(), L"text");
  EXPECT_EQ(clipboard_text(), L"caption");
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE back = GetClipboardData(CF_DIB);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(back)), dib.size()), dib);
  GlobalUnlock(back);
  CloseClipboard();
}

// A password manager's copy, marked to stay out of the clipboard history
// and the cloud clipboard, comes back with its marks and their values.
TEST_F(PasteWin32, TheEarlierClipboardComesBackWithItsExclusionMarks) {
  const wchar_t* marks[] = {L"ExcludeClipboardContentFromMonitorProcessing",
                            L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"};
  set_clipboard_text(L"s3cret");
  ASSERT_TRUE(OpenClipboard(nullptr));
  for (const wchar_t* mark : marks) {
    HGLOBAL value = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
    *static_cast<DWORD*>(GlobalLock(value)) = 0;
    GlobalUnlock(value);
    SetClipboardData(RegisterClipboardFormatW(mark), value);
  }
  CloseClipboard();
  paste_now("text", true);
  EXPECT_EQ(window.text(), L"text");
  EXPECT_EQ(clipboard_text(), L"s3cret");
  ASSERT_TRUE(OpenClipboard(nullptr));
  for (const wchar_t* mark : marks) {
    SCOPED_TRACE(win::narrow(mark));
    HANDLE back = GetClipboardData(RegisterClipboardFormatW(mark));
    ASSERT_NE(back, nullptr);
    ASSERT_GE(GlobalSize(back), sizeof(DWORD));
    EXPECT_EQ(*static_cast<const DWORD*>(GlobalLock(back)), 0u);
    GlobalUnlock(back);
  }
  CloseClipboard();
}

// An earlier owner that takes 300 ms to render its image: the paste does
// not wait for it past the kinds' share of the save, and the earlier text
// comes back alone.
TEST_F(PasteWin32, ASlowOwnersImageIsNotWaitedFor) {
  Probe owner(L"SAYVEL_TEST_SLOW_OWNER");
  paste_now("text", true);
  EXPECT_EQ(window.text(), L"text");
  EXPECT_EQ(clipboard_text(), L"the slow owner's text");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
}

// Another program holding the clipboard: a moment is waited out, a long
// hold fails before anything is pasted.
TEST_F(PasteWin32, ClipboardHeldByAnotherProgram) {
  for (auto [hold, lands] : {std::pair{200, true}, std::pair{1500, false}}) {
    window.clear();
    std::promise<void> holding;
    std::thread holder([&, hold = hold] {
      OpenClipboard(nullptr);
      holding.set_value();
      Sleep(static_cast<DWORD>(hold));
      CloseClipboard();
    });
    holding.get_future().wait();
    if (lands) {
      paste_now("after a moment", true);
      EXPECT_EQ(window.text(), L"after a moment");
    } else {
      try {
        paste_now("never", true);
        ADD_FAILURE() << "paste did not fail";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Could not put the text on the clipboard"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_EQ(window.text(), L"");
    }
    holder.join();
  }
}

// The next dictation's hotkey is already held when the text arrives: the
// application still gets exactly Ctrl+V, the key is down again afterwards,
// and its release still ends that dictation.
TEST_F(PasteWin32, RightAltHeldThroughThePaste) {
  std::vector<std::string> calls;
  std::mutex m;
  ASSERT_TRUE(keys::start_hotkey_listener({0xA5}, {[&](int c) {
                                                     std::lock_guard l(m);
                                                     calls.push_back("press " + std::to_string(c));
                                                   },
                                                   [&](int c) {
                                                     std::lock_guard l(m);
                                                     calls.push_back("release " +
                                                                     std::to_string(c));
                                                   },
                                                   [] { return false; }}));
  user_key(VK_RMENU, false, true);
  pump_for(std::chrono::milliseconds(200));
  paste_now(DICTATION, true);
  EXPECT_EQ(window.text(), DICTATION_W) << window.trace;
  EXPECT_TRUE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  user_key(VK_RMENU, true, true);
  pump_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(GetAsyncKeyState(VK_RMENU) & 0x8000);
  EXPECT_EQ(window.menu_activations, 0) << window.trace;
  std::lock_guard l(m);
  EXPECT_EQ(calls, (std::vector<std::string>{"press 165", "release 165"}));
}

// The target closed while the text was on its way: no window has the
// focus, no keys are sent into nothing, and the text stays on the
// clipboard for the user.
TEST(PasteWin32NoWindow, WithNoForegroundWindowTheTextStaysOnTheClipboard) {
  {
    TestWindow gone;  // focused, then closed
  }
  ASSERT_TRUE(pump_until([] { return GetForegroundWindow() == nullptr; }, 3000ms))
      << "the foreground is " << GetForegroundWindow();
  set_clipboard_text(L"earlier");
  delivery::PasteResult result;
  run_while_pumping([&] { result = paste::paste("for later", true); });
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, "no window has the keyboard focus");
  EXPECT_EQ(clipboard_text(), L"for later");
}

}  // namespace
}  // namespace sayvel
