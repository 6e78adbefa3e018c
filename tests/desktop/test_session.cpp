// The session's start and its helpers, through the real program and real
// processes: no X display ends the program before anything else shows,
// X errors are still caught once GTK is up, the browser opener hands
// xdg-open nothing of ours, start-up failures reach a desktop user, and a
// lost X connection is logged.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/base/sys.h"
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

// The program in a project folder of its own, with `config` as its
// settings file and `display` as its X display.
std::unique_ptr<testing::Child> start_program(const fs::path& dir, const std::string& config,
                                              const std::string& display) {
  std::ofstream(dir / "config.json") << config;
  fs::create_directories(dir / "tmp");
  return std::make_unique<testing::Child>(std::vector<std::string>{
      "/usr/bin/env", "DISPLAY=" + display, "SAYVEL_PROJECT_DIR=" + dir.string(),
      "TMPDIR=" + (dir / "tmp").string(), std::string(SAYVEL_BINARY_DIR) + "/sayvel"});
}

const std::string READY_CONFIG =
    R"({"groq_api_key": "gsk_test", "onboarding_completed": true, "sound_on": false})";

// The ids of the windows titled exactly "Sayvel" (the alerts).
std::set<std::string> alert_windows() {
  std::istringstream ids(testing::sh_output("xdotool search --name '^Sayvel$' 2>/dev/null"));
  std::set<std::string> out;
  for (std::string id; std::getline(ids, id);) out.insert(id);
  return out;
}

// A start-up failure that ends the program is shown in an alert as well
// as on standard error, and the program ends once it is dismissed; the
// refused lock of a second instance stays a console line only.
TEST(Session, StartupFailureIsShownInAnAlertButAlreadyRunningIsNot) {
  testing::require_display();
  const char* display = std::getenv("DISPLAY");
  fs::path dir = make_temp_dir("sayvel-startup-alert");
  const auto before = alert_windows();  // left by earlier tests, if any
  auto new_alert = [&] {
    for (const auto& id : alert_windows())
      if (!before.count(id)) return id;
    return std::string();
  };

  auto broken = start_program(dir, "[1, 2]", display);
  std::string window;
  ASSERT_TRUE(testing::eventually([&] { return !(window = new_alert()).empty(); })) << "no alert";
  // The alert says what standard error says.
  std::string input;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "tmp"))
    if (entry.path().filename() == "input.json") input = read_file(entry.path());
  EXPECT_NE(input.find("config.json"), std::string::npos) << input;
  EXPECT_EQ(broken->wait_exit(std::chrono::milliseconds(300)), -1) << "ended under its alert";
  ASSERT_TRUE(testing::sh("xdotool windowactivate --sync " + window + " key Return"));
  EXPECT_EQ(broken->wait_exit(), 1);
  EXPECT_TRUE(testing::eventually([&] { return new_alert().empty(); }));
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the alert's folder stayed";

  // A second instance ends at once with its console line: nothing waits
  // for an alert.
  std::ofstream(dir / "config.json") << READY_CONFIG;
  auto lock = sys::take_instance_lock((dir / ".sayvel.lock").string());
  ASSERT_TRUE(lock.lock);
  auto second = start_program(dir, READY_CONFIG, display);
  EXPECT_EQ(second->wait_exit(), 0);
  EXPECT_TRUE(second->has_line("Sayvel is already running. Exiting."));
  EXPECT_EQ(new_alert(), "");
  fs::remove_all(dir);
}

// An X server of the test's own, which it may end.
class OwnXServer {
 public:
  OwnXServer() {
    name_ = testing::start_own_x_server(
        server_, {"/usr/bin/Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp"}, 150, 199);
  }
  const std::string& name() const { return name_; }
  void end() {
    if (server_) server_->terminate();
    server_.reset();
  }

 private:
  std::unique_ptr<testing::Child> server_;
  std::string name_;
};

TEST(Session, LostXConnectionIsLoggedBeforeTheExit) {
  OwnXServer server;
  ASSERT_FALSE(server.name().empty()) << "no free display number";
  fs::path dir = make_temp_dir("sayvel-xlost");
  auto program = start_program(dir, READY_CONFIG, server.name());
  ASSERT_TRUE(program->wait_line("  Listening... hold your hotkey and speak."));
  // The tray is up once it has looked for its icon (not in this folder):
  // from then on the program, not GTK, answers for a broken connection.
  // (A connection that breaks inside GTK's own start-up ends the program
  // in GTK, silently.)
  ASSERT_TRUE(testing::eventually([&] {
    return read_file(dir / "sayvel.log").find("Failed to load tray icon") != std::string::npos;
  }));
  server.end();
  EXPECT_EQ(program->wait_exit(), 1);
  std::string log = read_file(dir / "sayvel.log");
  EXPECT_NE(log.find("[ERROR] X connection lost \u2014 exiting\n"), std::string::npos) << log;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sayvel
