// The session's start and its helpers, through the real program and real
// processes: no X display ends the program before anything else shows,
// X errors are still caught once GTK is up, and the browser opener hands
// xdg-open nothing of ours.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "linux/display_x11.h"
#include "linux/ui_gtk.h"
#include "platform/dialogs.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Session, NoDisplayEndsWithTheLineAndStatusOne) {
  fs::path dir = make_temp_dir("sayvel-nodisplay");
  std::string program = std::string(SAYVEL_BINARY_DIR) + "/sayvel";
  ASSERT_TRUE(fs::exists(program)) << program;
  std::string command = "cd " + dir.string() +
                        " && env -u DISPLAY SAYVEL_PROJECT_DIR=" + dir.string() + " " + program +
                        " >out.txt 2>err.txt </dev/null";
  int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string line =
      "No X display \u2014 Sayvel needs an X11 session (DISPLAY is not set or cannot be opened)";
  std::string err = read_file(dir / "err.txt");
  EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
  EXPECT_NE(read_file(dir / "sayvel.log").find("[ERROR] " + line), std::string::npos);
  // Nothing after it: no wizard, no "Listening..." line.
  EXPECT_EQ(read_file(dir / "out.txt").find("Listening"), std::string::npos);
  fs::remove_all(dir);
}

// A request that fails with BadWindow, caught or not by a trap.
bool bad_request_caught() {
  auto display = display::open();
  EXPECT_TRUE(display);
  display::ErrorTrap trap(display.get());
  XUnmapWindow(display.get(), 0x7ffffff0);
  return trap.failed();
}

TEST(Session, XErrorsAreCaughtBeforeAndAfterGtkStarts) {
  testing::require_display();
  display::init_threads();
  EXPECT_TRUE(bad_request_caught());
  // GTK installs its own handler, which drops the errors of connections it
  // did not open.
  ASSERT_TRUE(ui_gtk::ensure_gtk());
  EXPECT_TRUE(bad_request_caught());
  // GTK's own traps on its connection still work, and ours after them.
  GdkDisplay* gdk = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdk);
  XUnmapWindow(gdk_x11_display_get_xdisplay(gdk), 0x7ffffff0);
  EXPECT_NE(gdk_x11_display_error_trap_pop(gdk), 0);
  EXPECT_TRUE(bad_request_caught());
}

TEST(Session, BrowserOpenerInheritsNoDescriptor) {
  fs::path dir = make_temp_dir("sayvel-browser");
  {
    std::ofstream script(dir / "xdg-open");
    // bash redirects an external command in the child only, so what it
    // reports is the shell's own descriptors, as xdg-open received them.
    script << "#!/bin/bash\n"
           << "cd " << dir << "\n"
           << "readlink /proc/$$/fd/1 > stdout.txt\n"
           << "ls /proc/$$/fd > fds.txt\n"
           << "printf '%s' \"$1\" > arg.txt\n"
           << "touch done\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  std::string path = dir.string() + ":" + std::getenv("PATH");
  setenv("PATH", path.c_str(), 1);
  // A descriptor of ours without close-on-exec, as a careless library
  // would leave one.
  int leaked = open("/dev/zero", O_RDONLY);
  ASSERT_GE(leaked, 3);

  EXPECT_FALSE(browser::open_url("--help"));
  ASSERT_TRUE(browser::open_url("https://example.invalid/keys?a=1&b=2"));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir / "done"); }));
  EXPECT_EQ(read_file(dir / "arg.txt"), "https://example.invalid/keys?a=1&b=2");
  EXPECT_EQ(read_file(dir / "stdout.txt"), "/dev/null\n");
  std::string fds = "\n" + read_file(dir / "fds.txt");
  EXPECT_EQ(fds.find("\n" + std::to_string(leaked) + "\n"), std::string::npos) << fds;
  close(leaked);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sayvel
