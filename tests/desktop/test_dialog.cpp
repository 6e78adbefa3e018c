// ctest-labels: ui
// The dialog process driven as a user would: keys and clicks through
// xdotool on the test desktop, answers read back through linux/dialogs_gtk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <optional>

#include "core/settings/config.h"
#include "core/ui/settings_dialogs.h"
#include "core/ui/ui_text.h"
#include "linux/dialogs_gtk.h"
#include "platform/dialogs.h"
#include "posix/dialog_process.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "ui_test_support.h"

namespace sayvel {
namespace {

using namespace sayvel::testing;

// Fixture that gives each test its own project folder and TMPDIR, so a folder left behind by a
// dialog shows up in tmp_empty(). A dialog call blocks until it is answered, so most tests run it
// through std::async, play the user on the test thread and then collect the answer from the
// future.
class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_process::set_dialog_executable(std::string(SAYVEL_BINARY_DIR) + "/sayvel-dialog");
    // Bounds a test whose clicks miss: the dialog is killed after a minute and get() returns,
    // instead of the test waiting on it forever.
    dialog_process::set_time_limit(std::chrono::seconds(60));
    tmp = project.dir() / "tmp";
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    project.install_browser_stand_in();
  }
  // The environment and the time limit belong to the whole process, so both are put back here. The
  // executable path needs no reset, since SetUp sets it again before each test.
  void TearDown() override {
    unsetenv("TMPDIR");
    dialog_process::set_time_limit(dialog_process::DIALOG_TIME_LIMIT);
  }
  fs::path browser_log() const { return project.browser_log(); }
  bool tmp_empty() const { return fs::is_empty(tmp); }

  // The dialog window, activated, and its geometry.
  Geometry dialog_window() {
    std::string id = focus_window("Sayvel");
    // EXPECT and not ASSERT, because gtest's ASSERT macros only work in functions returning void.
    EXPECT_FALSE(id.empty()) << "no dialog window";
    return geometry(id);
  }
  // Clicks the button in the `index`th of `count` equal slots along the
  // dialog's bottom row (the buttons fill the row).
  void click_button(const Geometry& g, int index, int count) {
    // The middle of the slot, multiplied before dividing to keep the integer arithmetic exact. In
    // a dialog 300 wide, index 1 of 3 gives 300 * 3 / 6 = 150 and index 2 gives 250.
    int x = g.x + g.width * (2 * index + 1) / (2 * count);
    // Measured up from the bottom edge, so the click does not depend on how tall the text above
    // makes the dialog.
    int y = g.y + g.height - 16;
    run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }

  ScratchProject project;
  fs::path tmp;
};

TEST_F(Dialog, ApiKeyGetFreeKeyKeepsFieldThenSaveAnswers) {
  auto answer = std::async(std::launch::async, [] { return dialogs_gtk::api_key_dialog(""); });
  Geometry g = dialog_window();
  // While it is up: one private folder holding the input file.
  std::vector<fs::path> folders(fs::directory_iterator(tmp), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(folders[0].c_str(), &st), 0);
  // The mask removes the file type bits from st_mode, leaving the permissions: access for the
  // owner and nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto input = config::Json::parse(read_file(folders[0] / "input.json"));
  EXPECT_EQ(input.dump(),
            config::Json({{"title", "Groq API Key"},
                          {"message", ui_text::api_key_message(Platform::linux, false, "")},
                          {"text", ""}})
                .dump());

  type("gsk_typed");
  click_button(g, 1, 3);  // Get Free Key
  // An exact match on the whole log, so a click that opened the page twice would fail as well. The
  // second click below must add exactly one more line, which also shows that the first one did not
  // end the dialog.
  ASSERT_TRUE(wait_until([&] { return read_file(browser_log()) == ui_text::keys_url() + "\n"; }));
  g = dialog_window();
  click_button(g, 1, 3);
  ASSERT_TRUE(wait_until([&] {
    return read_file(browser_log()) == ui_text::keys_url() + "\n" + ui_text::keys_url() + "\n";
  }));
  g = dialog_window();
  click_button(g, 2, 3);  // Save
  EXPECT_EQ(answer.get(), std::optional<std::string>("gsk_typed"));
  // Checked without polling: the folder has to be gone by the time the call returns its answer.
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Dialog, ApiKeyReturnSavesAndEscapeCancels) {
  auto saved = std::async(std::launch::async,
                          [] { return dialogs_gtk::api_key_dialog("gsk_abcdefghijklmnop"); });
  dialog_window();
  type("  spaced  ");
  keys("Return");
  // The answer is exactly what was typed, with nothing of the key passed in.
  EXPECT_EQ(saved.get(), std::optional<std::string>("  spaced  "));  // the command trims

  auto cancelled = std::async(std::launch::async, [] { return dialogs_gtk::api_key_dialog(""); });
  dialog_window();
  type("typed");
  keys("Escape");
  // Text already in the field must not leak out of a cancelled dialog.
  EXPECT_EQ(cancelled.get(), std::nullopt);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Dialog, MultilineIsPrefilledAndSavesTheWholeText) {
  auto answer = std::async(std::launch::async, [] {
    return dialogs_gtk::prompt_dialog_multiline("Custom Words", "message", "alpha, beta");
  });
  Geometry g = dialog_window();
  // Moves the caret behind the prefilled text, so that the typing extends it.
  keys("ctrl+End");
  type(", gamma");
  keys("Return");  // a line break in the editor, not Save
  type("delta");
  click_button(g, 1, 2);  // Save
  EXPECT_EQ(answer.get(), std::optional<std::string>("alpha, beta, gamma\ndelta"));

  auto cancelled = std::async(std::launch::async, [] {
    return dialogs_gtk::prompt_dialog_multiline("Custom Words", "message", "x");
  });
  g = dialog_window();
  click_button(g, 0, 2);  // Cancel
  EXPECT_EQ(cancelled.get(), std::nullopt);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Dialog, ToggleAnswersTextAndCheckBox) {
  auto answer = std::async(std::launch::async, [] {
    return dialogs_gtk::prompt_dialog_with_toggle("Custom Prompt", "message", "Be terse.", true);
  });
  Geometry g = dialog_window();
  keys("ctrl+End");
  type(" Always.");
  keys("ctrl+shift+Tab space");  // from the editor back to the check box, untick it
  click_button(g, 1, 2);
  auto got = answer.get();
  // Stops the test on a cancelled answer, before the optional is dereferenced below.
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "Be terse. Always.");
  EXPECT_FALSE(got->enabled);
  EXPECT_TRUE(tmp_empty());
}

TEST_F(Dialog, RunningPastTheLimitKillsTheDialogAndLogs) {
  // Set before the call starts, and long enough for the window to appear and be found first.
  dialog_process::set_time_limit(std::chrono::milliseconds(1500));
  testing::LogCapture logs;
  auto answer = std::async(std::launch::async, [] {
    return dialogs_gtk::prompt_dialog_multiline("Custom Words", "message", "x");
  });
  dialog_window();
  // The same result as a cancel, so only the log record checked below tells the two apart.
  EXPECT_EQ(answer.get(), std::nullopt);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, log::Level::error);
  EXPECT_EQ(logs.messages()[0],
            "Multiline dialog failed: no answer within 1500 ms; the dialog process was killed");
  EXPECT_TRUE(tmp_empty());
  EXPECT_TRUE(wait_until([] {
    return output_of("xdotool search --onlyvisible --name '^Sayvel$' 2>/dev/null").empty();
  }));
}

// A program that ends with dialogs open (a SIGTERM does not wait for them):
// the settings dialog closes itself, since nobody can take its answer, and
// removes its folder; the alert stays up, and removes its own folder once
// dismissed.
TEST_F(Dialog, DialogsOfAProgramThatEndedCloseAndLeaveNoFolder) {
  auto folder = [&](const char* name, const std::string& input) {
    fs::path dir = tmp / (std::string("sayvel-dialog-") + name);
    fs::create_directories(dir);
    write_text(dir / "input.json", input);
    return dir;
  };
  fs::path editor = folder("editor", R"({"title":"Custom Words","message":"m","text":"typed"})");
  fs::path alert =
      folder("alert", R"({"title":"Sayvel","message":"API key saved!","button":"OK"})");
  // A shell stands in for the program: the dialogs are its children.
  fs::path pid_file = tmp / "program.pid";
  const std::string dialog = std::string(SAYVEL_BINARY_DIR) + "/sayvel-dialog";
  // Inside the inner shell $0 is the pid file, $1 the dialog program, $2 and $3 the two folders.
  // The single quotes leave $$ to that shell, so it records its own pid; wait keeps it alive as
  // the parent, and the final & lets run return at once.
  ASSERT_EQ(run("sh -c 'echo $$ > \"$0\"; \"$1\" multiline \"$2/input.json\" \"$2/answer.txt\" & "
                "\"$1\" alert \"$3/input.json\" \"$3/answer.txt\" & wait' " +
                pid_file.string() + " " + dialog + " " + editor.string() + " " + alert.string() +
                " >/dev/null 2>&1 &"),
            0);
  // Counts newlines between ids, so two ids with one newline between them give 2; empty output is
  // handled apart, as it would otherwise count as 1.
  auto windows = [] {
    std::string ids = output_of(dialog_windows().search());
    return ids.empty() ? 0 : 1 + static_cast<int>(std::count(ids.begin(), ids.end(), '\n'));
  };
  ASSERT_TRUE(wait_until([&] { return windows() == 2; })) << "the two dialogs did not open";
  ASSERT_TRUE(wait_until([&] { return fs::exists(pid_file); }));
  const pid_t program = std::stoi(read_file(pid_file));
  // SIGKILL cannot be caught, so the shell passes nothing on and the dialogs must notice its end
  // by themselves.
  ASSERT_EQ(kill(program, SIGKILL), 0);

  EXPECT_TRUE(wait_until([&] { return windows() == 1; })) << "the settings dialog stayed up";
  EXPECT_TRUE(wait_until([&] { return !fs::exists(editor); })) << "its folder stayed";
  EXPECT_FALSE(fs::exists(editor.parent_path() / "answer.txt"));
  EXPECT_TRUE(fs::exists(alert)) << "the alert went with its program";
  focus_window(dialog_windows());
  keys("Return");
  EXPECT_TRUE(wait_until([&] { return windows() == 0; }));
  EXPECT_TRUE(wait_until([&] { return !fs::exists(alert); })) << "the alert's folder stayed";
}

TEST_F(Dialog, MissingDialogProgramIsAFailureNotACancel) {
  dialog_process::set_dialog_executable((project.dir() / "no-such-dialog").string());
  testing::LogCapture logs;
  // Called directly, not through std::async: no window opens, so there is nothing to drive.
  EXPECT_EQ(dialogs_gtk::api_key_dialog(""), std::nullopt);
  ASSERT_EQ(logs.messages().size(), 1u);
  // rfind with position 0 is a prefix test, leaving the rest of the message open.
  EXPECT_EQ(logs.messages()[0].rfind("API key dialog failed: cannot start ", 0), 0u)
      << logs.messages()[0];
  EXPECT_TRUE(tmp_empty());
}

// The whole custom-words command with the Linux operations: the editor,
// the settings file written through save_config_key, the "Saved!" alert.
TEST_F(Dialog, CustomWordsCommandSavesAndConfirmsWithAnAlert) {
  // The file starts without custom_words, so the words read back from it later can only come from
  // the save.
  write_text(project.config(), "{}");
  config::Settings settings(config::Json{{"custom_words", config::Json::array({"one"})}});
  testing::LogCapture logs;
  auto done = std::async(std::launch::async, [&] {
    settings_dialogs::run_custom_words(Platform::linux, settings, dialogs::dialog_ops());
  });
  Geometry g = dialog_window();
  keys("ctrl+End");
  // The editor now holds "one, two,, three ,". Splitting at the commas gives two empty pieces,
  // which are dropped, and the blanks around the words are trimmed, leaving three words.
  type(", two,, three ,");
  click_button(g, 1, 2);
  done.get();  // returns without waiting for the alert
  EXPECT_EQ(*settings.get("custom_words"), config::Json::array({"one", "two", "three"}));
  EXPECT_EQ(config::load_config(project.config().string()).at("custom_words"),
            config::Json::array({"one", "two", "three"}));
  EXPECT_TRUE(logs.contains("Custom words updated: 3 words"));

  dialog_window();
  std::vector<fs::path> folders(fs::directory_iterator(tmp), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_file(folders[0] / "input.json"),
            R"({"title":"Saved!","message":"3 custom words saved.","button":"Got it"})");
  keys("Return");  // "Got it"
  // Polled, because the command has already returned and the folder disappears some time after the
  // key press.
  EXPECT_TRUE(wait_until([&] { return tmp_empty(); }));
}

}  // namespace
}  // namespace sayvel
