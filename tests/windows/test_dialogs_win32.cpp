// The Windows settings dialogs under wine, driven as a user drives them:
// keys typed with SendInput, Return, Escape, the buttons clicked, the
// close button; the answers, the settings file and the pixels on screen.
// ctest-desktop
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/settings/config.h"
#include "core/ui/settings_dialogs.h"
#include "core/ui/ui_text.h"
#include "platform/dialogs.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "windows/dialogs_win32.h"
#include "windows/ui_driver_win32.h"

namespace sayvel {
namespace {

using namespace testing;
using namespace dialogs_win32;
using ::testing::HasSubstr;

// Each dialog call blocks until the user leaves it, so the tests run it on a second thread, find
// its window by class and title, drive it with real input and then collect the answer from the
// future. The first tests call the dialog functions directly under this fixed title; the
// SettingsCommand tests run whole commands and also check the confirmation, the stored file and
// the log. Typed keys go to the window in front, so a window is brought there before typing. Every
// dialog must be closed before its test ends, because a future from std::async waits for its
// thread when destroyed.
const wchar_t* const TITLE = L"Dialog Test";

// A dialog opened on a thread of the test, as a settings command opens it.
template <class Answer>
struct Opened {
  // Holds the dialog's return value once the dialog has closed; get() may be called only once.
  std::future<Answer> answer;
  // Null when no window turned up, so tests assert on it before sending any input that would
  // otherwise land elsewhere.
  HWND window = nullptr;
};

// The answer type follows from what `fn` returns, so the same helper serves the plain string, the
// editor text, the text with a check box and a bare bool. `fn` has to open its dialog under TITLE,
// or the search will not find it.
template <class Fn>
auto open_dialog(const wchar_t* cls, Fn fn) {
  Opened<decltype(fn())> opened;
  opened.answer = std::async(std::launch::async, fn);
  opened.window = wait_for_window(cls, TITLE);
  if (opened.window) bring_to_front(opened.window);
  return opened;
}

// Has to stay the same text as TITLE: the dialogs take it as a narrow string, while open_dialog
// searches for the wide one.
std::string narrow_title() {
  return "Dialog Test";
}

// How the user leaves a dialog.
enum class Leave { return_key, escape, accept_button, cancel_button, close_button };

// The two keys go to whatever has the focus, while the buttons are found by id in `window`.
// `accept_id` is a parameter because the accepting button is ID_OK in the key entry and ID_SAVE in
// the editors; it matters only for accept_button.
void leave(HWND window, Leave how, int accept_id) {
  switch (how) {
    case Leave::return_key:
      press_key(VK_RETURN);
      break;
    case Leave::escape:
      press_key(VK_ESCAPE);
      break;
    case Leave::accept_button:
      click(control(window, accept_id));
      break;
    case Leave::cancel_button:
      click(control(window, ID_CANCEL));
      break;
    case Leave::close_button:
      // What the title bar's close button sends.
      PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
}

// `name` becomes the last part of the test's name, so it must be unique and may hold only letters,
// digits and underscores. `answered` says whether this exit has to deliver the typed text.
struct KeyEntryCase {
  const char* name;
  Leave how;
  bool answered;
};

// The parameterised tests are registered as Exits/KeyEntryDialog, so the plain tests named
// KeyEntryDialog below form a separate suite and need no fixture.
class KeyEntryDialog : public ::testing::TestWithParam<KeyEntryCase> {};

TEST_P(KeyEntryDialog, AnswersWithTheTypedTextOnlyWhenConfirmed) {
  auto opened = open_dialog(INPUT_CLASS, [] {
    return ask_string(narrow_title(), "Current key: gsk_abcd...wxyz\n\nPaste a new key.", "");
  });
  ASSERT_TRUE(opened.window);
  type_text(L" gsk_typed_key ");
  leave(opened.window, GetParam().how, ID_OK);
  // Closing within ten seconds is part of the check; get() alone has no time limit.
  ASSERT_EQ(opened.answer.wait_for(10s), std::future_status::ready);
  auto answer = opened.answer.get();
  if (GetParam().answered) {
    ASSERT_TRUE(answer.has_value());
    // Untrimmed: trimming is the command's.
    EXPECT_EQ(*answer, " gsk_typed_key ");
  } else {
    EXPECT_FALSE(answer.has_value());
  }
  // Checked without waiting: the window has to be destroyed by the time the call has returned its
  // answer.
  EXPECT_FALSE(IsWindow(opened.window));
}

INSTANTIATE_TEST_SUITE_P(Exits, KeyEntryDialog,
                         ::testing::Values(KeyEntryCase{"Return", Leave::return_key, true},
                                           KeyEntryCase{"OkButton", Leave::accept_button, true},
                                           KeyEntryCase{"Escape", Leave::escape, false},
                                           KeyEntryCase{"CancelButton", Leave::cancel_button,
                                                        false},
                                           KeyEntryCase{"CloseButton", Leave::close_button, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Return on an empty entry gives an optional that holds "", while leaving by cancel gives an empty
// optional. A caller can tell the two apart only by has_value().
TEST(KeyEntryDialog, AnEmptyConfirmedAnswerIsKeptApartFromCancel) {
  auto opened = open_dialog(INPUT_CLASS, [] { return ask_string(narrow_title(), "Key?", ""); });
  ASSERT_TRUE(opened.window);
  press_key(VK_RETURN);
  auto answer = opened.answer.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "");
}

TEST(KeyEntryDialog, NoControlShowsTheKeysCharacters) {
  // Two keys of one length but of very different letter shapes: masked,
  // the entry draws the same pixels for both.
  std::vector<std::vector<unsigned>> drawn;
  // Both keys have twelve characters, so both entries must show twelve mask characters. With keys
  // of different lengths the pixels would differ even when masked.
  for (const wchar_t* key : {L"IIIIIIIIIIII", L"WWWWWWWWWWWW"}) {
    auto opened = open_dialog(INPUT_CLASS, [] { return ask_string(narrow_title(), "Key?", ""); });
    ASSERT_TRUE(opened.window);
    HWND entry = control(opened.window, ID_ENTRY);
    EXPECT_TRUE(GetWindowLongW(entry, GWL_STYLE) & ES_PASSWORD);
    // A non-zero mask character means the control draws that in place of the text.
    EXPECT_NE(SendMessageW(entry, EM_GETPASSWORDCHAR, 0, 0), 0);
    type_text(key);
    // The caret blinks; take it away before looking.
    SetFocus(nullptr);
    HideCaret(nullptr);
    // Gives the dialog's thread time to repaint before the screen is read.
    std::this_thread::sleep_for(300ms);
    // Walks the direct children of the dialog. The entry is left out because its text has to be
    // the key; any other control holding it would show it in clear.
    for (HWND child = GetWindow(opened.window, GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
      if (child != entry) {
        EXPECT_EQ(text_of(child).find(key), std::wstring::npos);
      }
    }
    RECT r;
    GetClientRect(entry, &r);
    Screenshot shot;
    drawn.push_back(shot.region(entry, r));
    shot.save(opened.window, screenshot_path(key[0] == L'I' ? "key_entry" : "key_entry_w"));
    // Closes this dialog before the next round, which searches for a window of the same class and
    // title.
    press_key(VK_ESCAPE);
    opened.answer.get();
  }
  EXPECT_EQ(drawn[0], drawn[1]);
}

TEST(MultilineEditor, ShowsLineFeedsAsLineBreaksAndGivesBackLineFeedsWithoutAddingOne) {
  auto opened = open_dialog(EDITOR_CLASS, [] {
    return ask_text_multiline(narrow_title(), "Enter custom words.", "alpha\nbeta");
  });
  ASSERT_TRUE(opened.window);
  HWND editor = control(opened.window, ID_EDITOR);
  // A Windows edit control breaks lines at CR LF and not at a lone LF, so a count of 2 shows that
  // the "\n" was converted on the way in.
  EXPECT_EQ(SendMessageW(editor, EM_GETLINECOUNT, 0, 0), 2);
  // Return in the editor is a line break, not Save.
  press_chord(VK_CONTROL, VK_END);
  type_text(L"\ngamma");
  EXPECT_TRUE(IsWindow(opened.window));
  click(control(opened.window, ID_SAVE));
  auto answer = opened.answer.get();
  ASSERT_TRUE(answer.has_value());
  // The break that was passed in and the typed one both come back as a single "\n", with no
  // carriage return left and none added at the end.
  EXPECT_EQ(*answer, "alpha\nbeta\ngamma");
}

// Has no `answered` field, since each exit listed for it must give no answer. Return is not among
// them because it is text in the editor.
struct EditorExitCase {
  const char* name;
  Leave how;
};

class EditorCancel : public ::testing::TestWithParam<EditorExitCase> {};

TEST_P(EditorCancel, LeavesWithoutAnAnswer) {
  auto opened = open_dialog(EDITOR_CLASS, [] {
    return ask_text_multiline_with_checkbox(narrow_title(), "Prompt?", "text", true);
  });
  ASSERT_TRUE(opened.window);
  // Changes the text first, so that leaving must drop an edit and not just an untouched text.
  type_text(L"more");
  leave(opened.window, GetParam().how, ID_SAVE);
  ASSERT_EQ(opened.answer.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(opened.answer.get().has_value());
}

INSTANTIATE_TEST_SUITE_P(Exits, EditorCancel,
                         ::testing::Values(EditorExitCase{"Escape", Leave::escape},
                                           EditorExitCase{"CancelButton", Leave::cancel_button},
                                           EditorExitCase{"CloseButton", Leave::close_button}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PromptEditor, GivesTheTextAsTypedAndTheCheckBoxState) {
  auto opened = open_dialog(EDITOR_CLASS, [] {
    return ask_text_multiline_with_checkbox(narrow_title(), "Prompt?", "\nBe brief.\n", true);
  });
  ASSERT_TRUE(opened.window);
  // The box starts ticked, from the `true` passed above, so a single click must bring it to
  // unticked and `enabled` to false.
  HWND check = control(opened.window, ID_CHECK);
  click(check);
  // The click is queued input, handled on the dialog's thread.
  EXPECT_TRUE(wait_until([&] { return SendMessageW(check, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }));
  click(control(opened.window, ID_SAVE));
  auto answer = opened.answer.get();
  ASSERT_TRUE(answer.has_value());
  // Blank lines around it are the user's: kept.
  EXPECT_EQ(answer->text, "\nBe brief.\n");
  EXPECT_FALSE(answer->enabled);
}

TEST(EditorLayout, SizesMarginsAndButtonsAtNinetySixDpiAndTheEditorGrowsWithTheWindow) {
  // Runs the same checks on both forms of the editor: without the check box, then with it.
  for (bool toggle : {false, true}) {
    auto opened = open_dialog(EDITOR_CLASS, [toggle] {
      if (toggle)
        return ask_text_multiline_with_checkbox(narrow_title(), ui_text::CUSTOM_PROMPT_MESSAGE, "p",
                                                false)
            .has_value();
      return ask_text_multiline(narrow_title(), ui_text::custom_words_message(Platform::windows),
                                "w")
          .has_value();
    });
    ASSERT_TRUE(opened.window);
    HWND w = opened.window;
    RECT client;
    GetClientRect(w, &client);
    // A client rectangle starts at 0, 0, so its right and bottom are the width and height. They
    // equal the constants unscaled only at 96 DPI.
    EXPECT_EQ(client.right, EDITOR_WIDTH);
    EXPECT_EQ(client.bottom, toggle ? TOGGLE_EDITOR_HEIGHT : EDITOR_HEIGHT);
    EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_THICKFRAME);

    RECT label = rect_in_parent(control(w, ID_MESSAGE));
    RECT editor = rect_in_parent(control(w, ID_EDITOR));
    RECT save = rect_in_parent(control(w, ID_SAVE));
    RECT cancel = rect_in_parent(control(w, ID_CANCEL));
    EXPECT_EQ(label.left, MARGIN);
    EXPECT_EQ(label.top, MARGIN);
    // The message wraps at this width, so its height depends on the text; the controls below are
    // therefore checked against label.bottom and not against fixed positions.
    EXPECT_LE(label.right - label.left, MESSAGE_WRAP);
    EXPECT_EQ(editor.left, MARGIN);
    EXPECT_EQ(editor.right, client.right - MARGIN);
    // The lower part is laid out from the bottom right corner: Save sits one margin in, Cancel
    // ends 4 pixels left of Save, and the editor ends 8 pixels above the buttons.
    EXPECT_EQ(save.right, client.right - MARGIN);
    EXPECT_EQ(save.bottom, client.bottom - MARGIN);
    EXPECT_EQ(cancel.right, save.left - 4);
    EXPECT_EQ(editor.bottom, save.top - 8);
    // The check box goes between message and editor. With a message ending at 60 and a box 20
    // high, the box spans 64 to 84 and the editor starts at 92; without the box it would start at
    // 68.
    if (toggle) {
      RECT check = rect_in_parent(control(w, ID_CHECK));
      EXPECT_EQ(check.top, label.bottom + 4);
      EXPECT_EQ(editor.top, check.bottom + 8);
    } else {
      EXPECT_EQ(editor.top, label.bottom + 8);
    }
    // The look: the system's face colour around the white editor.
    std::this_thread::sleep_for(200ms);
    Screenshot shot;
    shot.save(w, screenshot_path(toggle ? "prompt_editor" : "words_editor"));
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    // COLORREF keeps red in the lowest byte, while the screenshot has it in the highest, so the
    // parts are put together again: RGB(212, 208, 200) is 0xC8D0D4 as a COLORREF and 0xD4D0C8
    // here. The point sampled is in the strip left of the editor.
    EXPECT_EQ(
        shot.at(w, 4, client.bottom / 2),
        static_cast<unsigned>((GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face)));
    // The text is a single letter at the top, so this point near the lower right corner shows the
    // bare background.
    EXPECT_EQ(shot.at(w, editor.right - 30, editor.bottom - 6), 0xffffffu);

    RECT outer;
    GetWindowRect(w, &outer);
    // The frame keeps its size, so 100 by 80 pixels more outside are 100 by 80 more inside. The
    // call returns after the window has handled its new size, so the controls can be measured at
    // once.
    SetWindowPos(w, nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 80,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT grown = rect_in_parent(control(w, ID_EDITOR));
    // The editor takes up the whole growth; the message, check box and buttons keep their sizes.
    EXPECT_EQ(grown.right - grown.left, editor.right - editor.left + 100);
    EXPECT_EQ(grown.bottom - grown.top, editor.bottom - editor.top + 80);
    press_key(VK_ESCAPE);
    opened.answer.get();
  }
}

TEST(Browser, RefusesAnythingButAWebAddress) {
  // The shell would run a program or open a file by these names.
  for (const char* url : {"C:\\Windows\\notepad.exe", "file:///C:/x.txt", "ftp://example.com/",
                          "calc", "HTTP:/no-slashes"}) {
    // A new capture for each address, so that the count of one record below covers this call
    // alone.
    LogCapture log;
    EXPECT_FALSE(browser::open_url(url)) << url;
    ASSERT_EQ(log.records().size(), 1u) << url;
    EXPECT_EQ(log.records()[0].level, log::Level::warning);
    EXPECT_THAT(log.records()[0].message, HasSubstr("not a web address"));
  }
}

// ---- the three commands over the Windows dialog operations ----

class SettingsCommand : public ::testing::Test {
 protected:
  // The variable leads the commands' saves to the scratch directory, where stored() reads them.
  // The file starts as an empty object, so stored() can parse it even when a command saves
  // nothing.
  void SetUp() override {
    SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", dir.path().wstring().c_str());
    write_file(dir.path() / "config.json", "{}");
  }
  void TearDown() override { SetEnvironmentVariableW(L"SAYVEL_PROJECT_DIR", nullptr); }

  // Reads the file anew at each call, so it shows what was really saved and not what `settings`
  // holds in memory.
  config::Json stored() { return config::Json::parse(read_file(dir.path() / "config.json")); }

  // Dismisses the confirmation titled `title` with Return; its text.
  std::wstring confirm(const std::wstring& title, const std::wstring& needle) {
    // Call this before done.get(): the command's thread waits inside the message box, so waiting
    // for that thread first would never end. With no box, the text returned fails the caller's
    // comparison and says why.
    HWND box = find_message_box(title, needle);
    if (!box) return L"(no message box)";
    // Read before Return is pressed, as the text goes with the box.
    std::wstring text = message_box_text(box);
    bring_to_front(box);
    press_key(VK_RETURN);
    // The key is handled on the other thread, so the box may stay up for a moment after the press.
    wait_until([&] { return !IsWindow(box); });
    return text;
  }

  ScratchDir dir;
  LogCapture log;
  // The command's thread uses this by reference. Its future is local to the test body and waits
  // for the thread, so the thread is over before the fixture's members are destroyed.
  config::Settings settings;
};

TEST_F(SettingsCommand, ApiKeyShowsTheMaskedKeyAndSavesTheTrimmedAnswer) {
  // The message below shows the first eight characters and the last four of this key:
  // gsk_1234...cdef.
  settings.set("groq_api_key", "gsk_1234567890abcdef");
  auto done = std::async(std::launch::async, [&] {
    settings_dialogs::run_api_key(Platform::windows, settings, dialogs::dialog_ops());
  });
  HWND w = wait_for_window(INPUT_CLASS, L"Groq API Key");
  ASSERT_TRUE(w);
  EXPECT_EQ(text_of(control(w, ID_MESSAGE)),
            L"Current key: gsk_1234...cdef\r\n\r\nPaste a new key to replace it, or cancel.");
  bring_to_front(w);
  type_text(L"  gsk_new_key_value  ");
  press_key(VK_RETURN);
  EXPECT_EQ(confirm(L"Sayvel", L"API key saved!"), L"API key saved!");
  done.get();
  // The trimmed key must be in the running settings and in the file; either check alone would miss
  // a save that reached only one of them.
  EXPECT_EQ(settings.get_string("groq_api_key"), "gsk_new_key_value");
  EXPECT_EQ(stored()["groq_api_key"], "gsk_new_key_value");
  EXPECT_TRUE(log.contains("Groq API key updated"));
}

TEST_F(SettingsCommand, ApiKeyWithoutAKeyAsksAboutTheBrowserFirstAndCancelStillLeadsToTheEntry) {
  auto done = std::async(std::launch::async, [&] {
    settings_dialogs::run_api_key(Platform::windows, settings, dialogs::dialog_ops());
  });
  HWND question = find_message_box(L"Groq API Key", L"Open browser");
  ASSERT_TRUE(question);
  bring_to_front(question);
  // Declines the browser. The command goes on to the entry, so a second window has to be waited
  // for.
  press_key(VK_ESCAPE);
  HWND w = wait_for_window(INPUT_CLASS, L"Groq API Key");
  ASSERT_TRUE(w);
  EXPECT_THAT(win::narrow(text_of(control(w, ID_MESSAGE))),
              HasSubstr("cancel and visit " + ui_text::keys_console_address()));
  bring_to_front(w);
  // Three spaces trim to an empty key, which the command treats like no answer even though Return
  // confirmed it.
  type_text(L"   ");
  press_key(VK_RETURN);
  // Comes back only if the command shows no confirmation, since nobody is there to dismiss one.
  done.get();
  // Blank: nothing stored, nothing confirmed.
  EXPECT_FALSE(find_message_box(L"Sayvel", L"saved", 500ms));
  EXPECT_EQ(stored(), config::Json::object());
}

TEST_F(SettingsCommand, CustomWordsOpensWithTheStoredWordsAndSavesTheSplitAnswer) {
  settings.set("custom_words", config::Json::array({"Sayvel", "Groq"}));
  auto done = std::async(std::launch::async, [&] {
    settings_dialogs::run_custom_words(Platform::windows, settings, dialogs::dialog_ops());
  });
  HWND w = wait_for_window(EDITOR_CLASS, L"Custom Words");
  ASSERT_TRUE(w);
  HWND editor = control(w, ID_EDITOR);
  // The stored list is shown joined by a comma and a space, the form in which the answer is split
  // again.
  EXPECT_EQ(text_of(editor), L"Sayvel, Groq");
  bring_to_front(w);
  SetFocus(editor);
  // Everything selected, then typed over.
  press_chord(VK_CONTROL, VK_HOME);
  // Ctrl+Shift+End in one batch: three keys down, then up in reverse order. From the start of the
  // text it selects everything, so the next typed character replaces the old words.
  send_inputs({key_input(VK_CONTROL, false), key_input(VK_SHIFT, false), key_input(VK_END, false),
               key_input(VK_END, true), key_input(VK_SHIFT, true), key_input(VK_CONTROL, true)});
  // Split at the commas this makes five pieces; trimming empties the third and the fifth, and
  // these are dropped, so three words are left.
  type_text(L"  one , two,, three ,  ");
  click(control(w, ID_SAVE));
  EXPECT_EQ(confirm(L"Saved", L"custom words"), L"3 custom words saved.");
  done.get();
  EXPECT_EQ(stored()["custom_words"], config::Json::array({"one", "two", "three"}));
  EXPECT_TRUE(log.contains("Custom words updated: 3 words"));
}

TEST_F(SettingsCommand, CustomPromptUntickedStoresTheTextAndDisabled) {
  // Makes the dialog open with the box ticked, so that the click below unticks it.
  settings.set("custom_prompt_enabled", true);
  auto done = std::async(std::launch::async, [&] {
    settings_dialogs::run_custom_prompt(Platform::windows, settings, dialogs::dialog_ops());
  });
  HWND w = wait_for_window(EDITOR_CLASS, L"Custom Prompt");
  ASSERT_TRUE(w);
  EXPECT_EQ(text_of(control(w, ID_CHECK)), L"Enable custom prompt");
  EXPECT_EQ(SendMessageW(control(w, ID_CHECK), BM_GETCHECK, 0, 0), BST_CHECKED);
  bring_to_front(w);
  SetFocus(control(w, ID_EDITOR));
  type_text(L"Line one\nLine two");
  // No wait is needed between the two clicks: they are queued in order, so the box has changed
  // before Save is handled.
  click(control(w, ID_CHECK));
  click(control(w, ID_SAVE));
  EXPECT_EQ(confirm(L"Sayvel", L"Custom prompt"), L"Custom prompt disabled!");
  done.get();
  // Unticking the box only turns the prompt off; the typed text is stored all the same and is
  // there when it is enabled again.
  EXPECT_EQ(stored()["custom_prompt"], "Line one\nLine two");
  EXPECT_EQ(stored()["custom_prompt_enabled"], false);
  EXPECT_TRUE(log.contains("Custom prompt updated (disabled)"));
}

}  // namespace
}  // namespace sayvel
