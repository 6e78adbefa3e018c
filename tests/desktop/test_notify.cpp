// ctest-labels: ui
// Without a notification service (the test desktop has no session bus) a
// confirmation still reaches the user, as an alert of the dialog process.
#include <gtest/gtest.h>

#include "linux/dialogs_gtk.h"
#include "linux/notify_libnotify.h"
#include "posix/dialog_process.h"
#include "ui_test_support.h"

namespace sayvel {
namespace {

using namespace sayvel::testing;

TEST(Notify, FallsBackToAnAlertWhenNoServiceAnswers) {
  ScratchProject project;
  fs::path tmp = project.dir() / "tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  dialog_process::set_dialog_executable(std::string(SAYVEL_BINARY_DIR) + "/sayvel-dialog");

  EXPECT_FALSE(notify_libnotify::notify("Sayvel", "", "API key saved!"));  // returns at once
  std::string id = find_window("Sayvel");
  ASSERT_FALSE(id.empty());
  std::vector<fs::path> folders(fs::directory_iterator(tmp), fs::directory_iterator{});
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(read_file(folders[0] / "input.json"),
            R"({"title":"Sayvel","message":"API key saved!","button":"OK"})");
  focus_window("Sayvel");
  keys("Return");
  EXPECT_TRUE(wait_until([&] { return fs::is_empty(tmp); }));
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace sayvel
