// ctest-labels: ui
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "app/tray_actions.h"
#include "core/settings/config.h"
#include "core/settings/paths.h"
#include "linux/clipboard_x11.h"
#include "linux/dialogs_gtk.h"
#include "linux/tray_gtk.h"
#include "posix/dialog_process.h"
#include "support/log_capture.h"
#include "ui_test_support.h"

namespace sayvel {
namespace {

using namespace sayvel::testing;

const std::vector<std::string> MENU = {"Ready",
                                       "---",
                                       "Groq API Key...",
                                       "Custom Words...",
                                       "Custom Prompt...",
                                       "---",
                                       "About Sayvel v" SAYVEL_VERSION,
                                       "Restart",
                                       "Quit"};

class Tray : public ::testing::Test {
 protected:
  void SetUp() override { project.copy_icons(); }
  // The hooks with the menu actions the program gives its tray.
  tray::TrayHooks with_actions(tray::TrayHooks hooks = {}) {
    hooks.on_action = app::tray_actions(Platform::linux, settings, hooks);
    return hooks;
  }
  ScratchProject project;
  config::Settings settings{config::Json::object()};
};

TEST_F(Tray, StatusItemFollowsFlagsWithTranscribingWinning) {
  std::atomic<bool> recording{false}, transcribing{false};
  tray::TrayHooks hooks;
  hooks.is_recording = [&] { return recording.load(); };
  hooks.is_transcribing = [&] { return transcribing.load(); };
  tray::SayvelTray tray(settings, hooks);
  EXPECT_EQ(tray.menu_texts(), MENU);
  EXPECT_EQ(tray.icon_path(), (project.dir() / "icons" / "appicon.png").string());

  std::vector<std::string> seen;
  std::thread driver([&] {
    // The status item and the indicator's image, as the panel has them.
    auto shown = [&] {
      return on_main([&] {
        return tray.menu_texts().front() + " " + fs::path(tray.icon_path()).filename().string();
      });
    };
    auto expect_label = [&](bool rec, bool tr, const std::string& label, const char* image) {
      recording = rec;
      transcribing = tr;
      const std::string want = label + " " + image;
      bool ok = wait_until([&] { return shown() == want; });
      seen.push_back(ok ? want : "timed out waiting for " + want + ", have " + shown());
    };
    expect_label(true, false, "Recording...", "appicon-recording.png");
    // a new recording under a running transcription
    expect_label(true, true, "Transcribing...", "appicon-transcribing.png");
    expect_label(false, true, "Transcribing...", "appicon-transcribing.png");
    expect_label(false, false, "Ready", "appicon.png");
    auto rest = on_main([&] { return tray.menu_texts(); });
    rest.erase(rest.begin());
    seen.push_back(rest == std::vector<std::string>(MENU.begin() + 1, MENU.end()) ? "rest unchanged"
                                                                                  : "rest changed");
    on_main([&] { tray.activate(ui_text::MenuAction::quit); });
  });
  tray.run();  // returns after Quit
  driver.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"Recording... appicon-recording.png",
                                            "Transcribing... appicon-transcribing.png",
                                            "Transcribing... appicon-transcribing.png",
                                            "Ready appicon.png", "rest unchanged"}));
  EXPECT_EQ(tray.icon_path(), (project.dir() / "icons" / "appicon.png").string());
}

TEST_F(Tray, MissingIconWarnsAndUsesGreySquare) {
  fs::remove(project.dir() / "icons" / "appicon.png");
  testing::LogCapture logs;
  std::string icon;
  {
    tray::SayvelTray tray(settings);
    icon = tray.icon_path();
    const std::string missing = paths::get_icons_dir() + "/appicon.png";
    EXPECT_EQ(logs.lines(),
              (std::vector<std::string>{"WARNING Failed to load tray icon: " + missing}));
    ASSERT_TRUE(fs::exists(icon));
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(icon.c_str(), nullptr);
    ASSERT_NE(pixbuf, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 64);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), 64);
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + 31 * gdk_pixbuf_get_rowstride(pixbuf) +
                      31 * gdk_pixbuf_get_n_channels(pixbuf);
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[1], 128);
    EXPECT_EQ(p[2], 128);
    g_object_unref(pixbuf);
    EXPECT_EQ(tray.menu_texts(), MENU);  // the tray works otherwise unchanged
  }
  EXPECT_FALSE(fs::exists(icon)) << "the stand-in icon outlives the tray";
}

// The user clicks the icon in the panel, walks the menu down to Restart
// and presses Return: the lock file goes, the relaunch command starts in
// the project folder, and run() returns.
TEST_F(Tray, RestartFromTheMenuRelaunchesAndQuits) {
  const fs::path lock = paths::get_lock_path();
  write_text(lock, "12345");
  const fs::path marker = project.dir() / "relaunched";
  const fs::path script = project.dir() / "relaunch.sh";
  write_text(script, "#!/bin/sh\npwd > '" + marker.string() + "'\n");
  fs::permissions(script, fs::perms::owner_all);

  testing::LogCapture logs;
  tray::TrayHooks hooks;
  hooks.relaunch_command = {script.string()};
  hooks.relaunch_dir = project.dir().string();
  tray::SayvelTray tray(settings, with_actions(hooks));

  std::string driver_error;
  std::thread driver([&] {
    Geometry panel = geometry(find_window("panel"));
    const std::string pid = std::to_string(getpid());
    // The menu is a window of this process as tall as its nine items.
    auto menu_open = [&] {
      std::string ids = output_of("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null");
      std::istringstream in(ids);
      std::string id;
      while (in >> id)
        if (geometry(id).height > 100) return true;
      return false;
    };
    bool opened = wait_until([&] {
      run("xdotool mousemove " + std::to_string(panel.x + 12) + " " +
          std::to_string(panel.y + panel.height / 2) + " click 1");
      return wait_until(menu_open, std::chrono::seconds(3));
    });
    if (!opened) {
      driver_error = "the menu did not open";
      on_main([&] { tray.activate(ui_text::MenuAction::quit); });
      return;
    }
    keys("Up Up Return");  // from the bottom: Quit, then Restart
  });
  tray.run();
  driver.join();
  ASSERT_EQ(driver_error, "");
  EXPECT_TRUE(logs.contains("Restarting Sayvel..."));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(wait_until([&] { return fs::exists(marker) && !read_file(marker).empty(); }));
  EXPECT_EQ(read_file(marker), project.dir().string() + "\n");
}

// The menu's API-key command runs on its own thread: the tray stays live
// while the dialog is up, the key reaches the settings file, and the
// confirmation (no notification service here) comes as an alert.
TEST_F(Tray, ApiKeyCommandSavesTheKeyWhileTheTrayStaysLive) {
  write_text(project.config(), "{}");
  fs::path tmp = project.dir() / "tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  dialog_process::set_dialog_executable(std::string(SAYVEL_BINARY_DIR) + "/sayvel-dialog");
  testing::LogCapture logs;
  tray::SayvelTray tray(settings, with_actions());
  std::string label_during_dialog;
  std::thread driver([&] {
    on_main([&] { tray.activate(ui_text::MenuAction::api_key); });
    EXPECT_NE(focus_window(dialog_windows()), "") << "no key dialog";
    label_during_dialog = on_main([&] { return tray.menu_texts().front(); });
    type(" gsk_from_menu ");
    keys("Return");
    // The command logs only after the key dialog's process has ended, so
    // the dialog window seen next is the alert "API key saved!".
    EXPECT_TRUE(wait_until([&] { return logs.contains("Groq API key updated"); }));
    EXPECT_NE(focus_window(dialog_windows()), "") << "no confirmation alert";
    keys("Return");
    wait_until([&] { return fs::is_empty(tmp); });
    on_main([&] { tray.activate(ui_text::MenuAction::quit); });
  });
  tray.run();
  driver.join();
  unsetenv("TMPDIR");
  EXPECT_EQ(label_during_dialog, "Ready");
  EXPECT_EQ(settings.get_string("groq_api_key"), "gsk_from_menu");
  EXPECT_EQ(config::Json::parse(read_file(project.config())).value("groq_api_key", ""),
            "gsk_from_menu");
  EXPECT_TRUE(fs::is_empty(tmp));
}

// Quitting while a settings dialog is open ends the dialog with the
// program: no dialog process stays behind to take a key into a temporary
// file that nobody removes.
TEST_F(Tray, QuitEndsAnOpenDialogAndRemovesItsFiles) {
  fs::path tmp = project.dir() / "tmp";
  fs::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  dialog_process::set_dialog_executable(std::string(SAYVEL_BINARY_DIR) + "/sayvel-dialog");
  tray::SayvelTray tray(settings, with_actions());
  std::thread driver([&] {
    on_main([&] { tray.activate(ui_text::MenuAction::api_key); });
    EXPECT_NE(focus_window(dialog_windows()), "") << "no key dialog";
    on_main([&] { tray.activate(ui_text::MenuAction::quit); });
  });
  tray.run();
  driver.join();
  unsetenv("TMPDIR");
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_TRUE(wait_until([] { return output_of(dialog_windows().search()).empty(); }))
      << "the dialog outlived the tray";
  EXPECT_EQ(settings.get_string("groq_api_key"), "");
}

// After a paste the program owns the clipboard, holding the user's text;
// Quit (and Restart, which quits) hands it to the clipboard manager, which
// keeps it once we are gone. Without a manager, or with one that never
// answers, Quit still ends, the latter after its short limit.
TEST_F(Tray, QuitHandsTheClipboardToTheClipboardManager) {
  struct Case {
    const char* name;
    std::vector<std::string> manager;  // its command, none when empty
    bool kept;
    bool warned;
  };
  const std::string manager = helper_path("sayvel_clipboard_manager");
  const std::vector<Case> cases = {{"manager", {manager}, true, false},
                                   {"no manager", {}, false, false},
                                   {"silent manager", {manager, "--silent"}, false, true}};
  const std::string EARLIER = "the user's text \u2014 ünïcode";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Child> running;
    if (!c.manager.empty()) {
      running = std::make_unique<Child>(c.manager);
      ASSERT_TRUE(running->wait_line("READY"));
    }
    ASSERT_TRUE(clipboard_x11::set_text(EARLIER));
    LogCapture logs;
    {
      tray::SayvelTray tray(settings);
      std::thread driver([&] { on_main([&] { tray.activate(ui_text::MenuAction::quit); }); });
      tray.run();
      driver.join();
    }
    // The process ends: our owner window goes.
    clipboard_x11::stop();
    EXPECT_EQ(output_of("xclip -selection clipboard -o 2>/dev/null"), c.kept ? EARLIER : "");
    if (c.kept) {
      EXPECT_TRUE(running->has_line("SAVED " + EARLIER));
    }
    EXPECT_EQ(logs.contains("The clipboard manager did not take the clipboard in time"), c.warned);
  }
}

// The entries beyond the nine come with the settings items, each only
// when its hook is there; the check item shows and changes its setting.
TEST_F(Tray, ExtraEntriesAppearOnlyWithTheirHooks) {
  tray::TrayHooks hooks;
  hooks.recent_texts = [] { return std::vector<std::string>{"newest text", "older text"}; };
  hooks.on_recent = [](std::size_t) {};
  hooks.retry_last = [] {};
  bool login = false;
  hooks.start_at_login = [&login] { return login; };
  hooks.set_start_at_login = [&login](bool on) { login = on; };
  tray::SayvelTray tray(settings, hooks);
  std::vector<std::string> want = MENU;
  want.insert(want.begin() + 5, {"Recent", "Retry Last Dictation", "Start at Login"});
  EXPECT_EQ(tray.menu_texts(), want);

  tray::SayvelTray plain(settings);
  EXPECT_EQ(plain.menu_texts(), MENU);
}

// Retry with its condition is in the menu only while a recording waits,
// in its place among the entries.
TEST_F(Tray, RetryComesAndGoesWithAWaitingRecording) {
  std::atomic<bool> waiting{false};
  tray::TrayHooks hooks;
  hooks.retry_last = [] {};
  hooks.retry_shown = [&] { return waiting.load(); };
  tray::SayvelTray tray(settings, hooks);
  EXPECT_EQ(tray.menu_texts(), MENU);
  std::vector<std::string> with_retry = MENU;
  with_retry.insert(with_retry.begin() + 5, "Retry Last Dictation");
  std::vector<std::string> seen;
  std::thread driver([&] {
    auto expect_menu = [&](bool wait, const std::vector<std::string>& want, const char* name) {
      waiting = wait;
      bool ok = wait_until([&] { return on_main([&] { return tray.menu_texts(); }) == want; });
      seen.push_back(ok ? name : std::string("timed out waiting for ") + name);
    };
    expect_menu(true, with_retry, "retry shown");
    expect_menu(false, MENU, "retry gone");
    on_main([&] { tray.activate(ui_text::MenuAction::quit); });
  });
  tray.run();
  driver.join();
  EXPECT_EQ(seen, (std::vector<std::string>{"retry shown", "retry gone"}));
}

}  // namespace
}  // namespace sayvel
