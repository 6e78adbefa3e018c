// Shared by the tray, dialog and wizard tests: a scratch project folder
// (settings, lock file, icons), running work on the GTK main loop from a
// driver thread, the X tools as the user's hands, and screenshots read at
// known pixels.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "support/files.h"
#include "x_test_support.h"

namespace sayvel::testing {

namespace fs = std::filesystem;

// Polls `done` until it holds; false after `guard` (a guard against a hang,
// not a speed requirement).
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds guard = std::chrono::seconds(30)) {
  return eventually(done, guard);
}

// Standard output of a shell command without its final line end.
inline std::string output_of(const std::string& command) {
  std::string out = sh_output(command);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline int run(const std::string& command) {
  return std::system(command.c_str());
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A project folder of its own for each test: SAYVEL_PROJECT_DIR points the
// program's files (config.json, the lock file, icons/) there.
class ScratchProject {
 public:
  ScratchProject() {
    char pattern[] = "/tmp/sayvel-ui-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    setenv("SAYVEL_PROJECT_DIR", dir_.c_str(), 1);
  }
  ~ScratchProject() {
    if (!old_path_.empty()) setenv("PATH", old_path_.c_str(), 1);
    unsetenv("SAYVEL_PROJECT_DIR");
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }
  fs::path config() const { return dir_ / "config.json"; }
  void copy_icons() {
    fs::create_directories(dir_ / "icons");
    for (const char* name : {"appicon.png", "appicon-recording.png", "appicon-transcribing.png"})
      fs::copy_file(fs::path(SAYVEL_TEST_SOURCE_DIR) / ".." / "icons" / name,
                    dir_ / "icons" / name);
  }

  // A browser stand-in found before xdg-open in PATH (until this object
  // goes): it appends each address it is given to browser_log().
  void install_browser_stand_in() {
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    write_text(bin / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + browser_log().string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    old_path_ = getenv("PATH");
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  fs::path browser_log() const { return dir_ / "browser.log"; }

 private:
  fs::path dir_;
  std::string old_path_;
};

// Runs `fn` on the GTK main loop and waits for it (the driver thread must
// not touch GTK itself).
template <typename F>
auto on_main(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  struct Call {
    F fn;
    std::promise<R> done;
  };
  auto* call = new Call{std::move(fn), {}};
  auto future = call->done.get_future();
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        if constexpr (std::is_void_v<R>) {
          c->fn();
          c->done.set_value();
        } else {
          c->done.set_value(c->fn());
        }
        delete c;
        return G_SOURCE_REMOVE;
      },
      call);
  return future.get();
}

// Which windows a lookup matches: by title (`field` "--name") or by the
// WM_CLASS instance ("--classname"). The tray's own XEmbed icon is titled
// "Sayvel" as well, so the dialog process's windows are found by class.
struct WindowQuery {
  std::string pattern;
  std::string field = "--name";
  std::string search() const {
    return "xdotool search --onlyvisible " + field + " '^" + pattern + "$' 2>/dev/null";
  }
};
// The windows of the dialog process (sayvel-dialog).
inline WindowQuery dialog_windows() {
  return {"sayvel-dialog", "--classname"};
}

// The X window id of the newest visible window matching `query`, or empty
// after the guard.
inline std::string find_window(const WindowQuery& query) {
  std::string id;
  wait_until([&] {
    id = output_of(query.search() + " | tail -1");
    return !id.empty();
  });
  return id;
}
inline std::string find_window(const std::string& name) {
  return find_window(WindowQuery{name});
}

// Finds the window matching `query`, activates it and waits until it holds
// the keyboard focus, so that keys sent next reach it. Returns its id.
inline std::string focus_window(const WindowQuery& query) {
  std::string id = find_window(query);
  if (id.empty()) return id;
  wait_until([&] {
    run("xdotool windowactivate --sync " + id + " >/dev/null 2>&1");
    std::string focused = output_of("xdotool getwindowfocus -f 2>/dev/null");
    std::string matching = output_of(query.search());
    return !focused.empty() &&
           ("\n" + matching + "\n").find("\n" + focused + "\n") != std::string::npos;
  });
  return id;
}
inline std::string focus_window(const std::string& name) {
  return focus_window(WindowQuery{name});
}

// Sends keys to whatever has the focus (xdotool key syntax).
inline void keys(const std::string& keys) {
  run("xdotool key --delay 30 " + keys);
}
inline void type(const std::string& text) {
  run("xdotool type --delay 20 '" + text + "'");
}

// The colour of the root window at (x, y) as "#rrggbb" (lower case).
inline std::string pixel(int x, int y) {
  std::string colour =
      output_of("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                " -depth 8 txt:- | tail -1 | grep -o '#[0-9A-Fa-f]\\{6\\}' | head -1");
  for (char& c : colour) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return colour;
}

// A window's position on the screen.
struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// Read with xwininfo: xdotool's geometry counts a reparenting window
// manager's frame offset twice.
inline Geometry geometry(const std::string& window) {
  Geometry g;
  std::istringstream in(output_of("xwininfo -id " + window));
  std::string line;
  auto value = [&](const std::string& key, int& out) {
    auto at = line.find(key);
    if (at != std::string::npos) out = std::atoi(line.c_str() + at + key.size());
  };
  while (std::getline(in, line)) {
    value("Absolute upper-left X:", g.x);
    value("Absolute upper-left Y:", g.y);
    value("Width:", g.width);
    value("Height:", g.height);
  }
  return g;
}

}  // namespace sayvel::testing
