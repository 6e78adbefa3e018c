// The Wayland route under a real compositor: headless sway, run by
// scripts/stages/55-wayland.sh as an ordinary user (sway refuses root)
// with a private runtime folder and session bus. The route is started in
// this process as the program starts it; the windows pasted into are real
// clients (a GTK 3 window, foot), the hotkey is pressed through a virtual
// keyboard of the test's own, and "another program" owning the clipboard
// is a data-control source of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/dictation/delivery.h"
#include "desktop/mic_feed.h"
#include "linux/clipboard_wayland.h"
#include "linux/focus_wayland.h"
#include "linux/keys_sway.h"
#include "linux/route.h"
#include "platform/keys.h"
#include "platform/paste.h"
#include "wayland_test_support.h"

namespace sayvel {
namespace {

namespace fs = std::filesystem;
using testing::BindingEvents;
using testing::Child;
using testing::Clock;
using testing::MicFeed;
using testing::wait_until;
using testing::WaylandHands;

const std::string TEXT = "Gr\u00fc\u00dfe \u2014 caf\u00e9 \U0001F3A4 na\u00efve \u2713";

// The helper programs: next to this program in the stage's copy, else in
// the build tree.
std::string helper(const std::string& name) {
  if (const char* dir = std::getenv("SAYVEL_WAYLAND_BIN")) return std::string(dir) + "/" + name;
  if (name == "sayvel") return std::string(SAYVEL_BINARY_DIR) + "/sayvel";
  return std::string(SAYVEL_BINARY_DIR) + "/tests/helpers/" + name;
}

std::string runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  return dir ? dir : "";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::string> focused_app() {
  auto w = focus_wayland::focused();
  if (!w) return std::nullopt;
  return w->app_id;
}

std::optional<std::string> clipboard_text() {
  auto c = clipboard_wayland::read_contents(std::chrono::milliseconds(500), 1 << 20);
  if (!c) return std::nullopt;
  return c->text;
}

// The process's route, started once, as the program starts it.
class WaylandRoute : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Once per process, as in the program (--gtest_repeat comes back here).
    if (std::getenv("SAYVEL_TEST_BIND_CHILD") || hands_) return;
    ASSERT_FALSE(route::start().has_value());
    ASSERT_EQ(route::kind(), route::Kind::wayland);
    hands_ = new WaylandHands();
    ASSERT_TRUE(hands_->ok());
  }
  void SetUp() override {
    if (std::getenv("SAYVEL_TEST_BIND_CHILD")) GTEST_SKIP() << "the binding child only";
  }
  // Another program's clipboard, seen by the route before the paste.
  static void another_program_copies(const std::string& text, const std::string& html) {
    hands_->own_clipboard({{"text/plain;charset=utf-8", text}, {"text/html", html}});
    ASSERT_TRUE(wait_until([&] { return clipboard_text() == text; }));
  }
  // A GTK 3 window of app_id `app_id`, focused.
  static std::unique_ptr<Child> gtk_window(const std::string& app_id,
                                           std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {
        "/usr/bin/env", "GDK_BACKEND=wayland", helper("sayvel_text_window"), app_id,
        app_id,         "Sayvel test"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return focused_window(argv, app_id);
  }
  // The same in GTK 4 (its helper is built where GTK 4 is found: check
  // gtk4_built() first).
  static std::unique_ptr<Child> gtk4_window(const std::string& app_id) {
    return focused_window({"/usr/bin/env", "GDK_BACKEND=wayland", helper("sayvel_text_window_gtk4"),
                           app_id, "Sayvel test"},
                          app_id);
  }
  static bool gtk4_built() { return fs::exists(helper("sayvel_text_window_gtk4")); }
  static std::unique_ptr<Child> focused_window(const std::vector<std::string>& argv,
                                               const std::string& app_id) {
    auto window = std::make_unique<Child>(argv);
    EXPECT_TRUE(window->wait_line("READY"));
    EXPECT_TRUE(wait_until([&] { return focused_app() == app_id; }));
    return window;
  }
  static WaylandHands* hands_;
};

WaylandHands* WaylandRoute::hands_ = nullptr;

TEST(WaylandRouteChoice, TheRouteAndItsOneLine) {
  using route::Kind;
  route::WaylandProbe x11_session;  // WAYLAND_DISPLAY unset
  route::WaylandProbe whole{true, true, true, {}};
  route::WaylandProbe weston{true, true, true, {"zwlr_data_control_manager_v1", "sway's IPC"}};
  route::WaylandProbe unbuilt{false, true, false, {}};
  route::WaylandProbe unreachable{true, true, false, {}};
  struct Case {
    route::WaylandProbe probe;
    bool x;
    std::optional<Kind> kind;
    std::string line;
  };
  const std::string xwayland =
      " \u2014 using X11 through XWayland: native Wayland windows cannot be typed into";
  const std::string no_x = ", and there is no X display (DISPLAY is not set or cannot be opened)";
  const Case cases[] = {
      {x11_session, true, Kind::x11, ""},
      {x11_session, false, std::nullopt,
       "No X display \u2014 Sayvel needs an X11 session (DISPLAY is not set or cannot be opened)"},
      {whole, false, Kind::wayland, ""},
      {whole, true, Kind::wayland, ""},
      {weston, true, Kind::x11,
       "The Wayland compositor lacks zwlr_data_control_manager_v1 and sway's IPC" + xwayland},
      {weston, false, std::nullopt,
       "No display Sayvel can use \u2014 the Wayland compositor lacks "
       "zwlr_data_control_manager_v1 and sway's IPC" +
           no_x},
      {unbuilt, true, Kind::x11, "This build has no Wayland support" + xwayland},
      {unreachable, false, std::nullopt,
       "No display Sayvel can use \u2014 the Wayland compositor (WAYLAND_DISPLAY) cannot be "
       "reached" +
           no_x},
  };
  for (const auto& c : cases) {
    auto choice = route::choose(c.probe, c.x);
    EXPECT_EQ(choice.kind, c.kind) << c.line;
    EXPECT_EQ(choice.line, c.line);
  }
}

// The whole program under sway with the loopback Groq stand-in and the
// stage's microphone, its hotkey pressed through the test's own keyboard.
class Dictation {
 public:
  static constexpr const char* TRANSCRIPT = "hello from the loopback service today";
  static inline const std::string CLEANED = "Hello from the loopback service \u2014 today \u2713";

  explicit Dictation(const std::string& name) : dir_(fs::path(runtime_dir()) / name) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "service");
    const std::string wav = (dir_ / "speech.wav").string(), raw = (dir_ / "feed48.raw").string();
    EXPECT_EQ(
        std::system(("espeak-ng -w " + wav + " 'the quick brown fox jumps over the lazy dog'" +
                     " && sox " + wav + " -r 48000 -c 1 -b 16 -e signed -t raw " + raw)
                        .c_str()),
        0);
    speech_ = read_file(raw);
    {
      std::ofstream config(dir_ / "config.json");
      config << R"({"groq_api_key": "gsk_loopback_test", "onboarding_completed": true,)"
             << R"( "sound_on": false})";
    }
    service_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/python3", helper("loopback_groq.py"), (dir_ / "port").string(),
        (dir_ / "service").string(), TRANSCRIPT, CLEANED});
    EXPECT_TRUE(wait_until([&] { return fs::exists(dir_ / "port"); }));
    program_ = std::make_unique<Child>(std::vector<std::string>{
        "/usr/bin/env", "GROQ_BASE_URL=http://127.0.0.1:" + read_file(dir_ / "port"),
        "SAYVEL_PROJECT_DIR=" + dir_.string(), helper("sayvel")});
    EXPECT_TRUE(program_->wait_line("  Listening... hold your hotkey and speak."));
  }
  ~Dictation() {
    if (::testing::Test::HasFailure())
      for (auto& l : program_->lines()) std::printf("sayvel: %s\n", l.c_str());
  }

  const fs::path& dir() const { return dir_; }
  const std::string& speech() const { return speech_; }
  // The speech's length (48 kHz 16-bit), and the last upload's (the
  // service keeps it as a 16 kHz 16-bit WAV with a 44-byte header).
  double speech_seconds() const { return static_cast<double>(speech_.size()) / 96000; }
  double uploaded_seconds() const {
    const auto size = read_file(dir_ / "service" / "request.wav").size();
    return size > 44 ? static_cast<double>(size - 44) / 32000 : 0;
  }

  // Lines of the program's output that hold `text` (an open status line
  // shares its line with the next).
  size_t count(const std::string& text) {
    size_t n = 0;
    for (auto& l : program_->lines())
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  bool wait_for(const std::string& text, size_t times = 1) {
    return wait_until([&] { return count(text) >= times; });
  }

  // Ends the program as the session does (SIGTERM) and returns its log.
  std::string end() {
    program_->terminate();
    EXPECT_EQ(program_->wait_exit(), 0);
    return read_file(dir_ / "sayvel.log");
  }

 private:
  fs::path dir_;
  std::string speech_;
  std::unique_ptr<Child> service_, program_;
};

// Push-to-talk: right Alt held through the test's own keyboard while the
// speech reaches the microphone, the loopback service's cleaned text
// typed into foot (Ctrl+Shift+V), a GTK 3 and a GTK 4 window, the earlier
// clipboard back after each.
TEST_F(WaylandRoute, DictationIntoFootGtk3AndGtk4ThroughTheProgram) {
  if (!std::getenv("SAYVEL_MIC_FIFO")) GTEST_SKIP() << "needs the stage's PulseAudio microphone";
  Dictation dictation("e2e");
  const std::string& cleaned = Dictation::CLEANED;
  double held = 0;
  auto dictate = [&] {
    MicFeed mic(dictation.speech());
    ASSERT_TRUE(mic.ok());
    hands_->key(108, true);
    const auto pressed = Clock::now();
    ASSERT_TRUE(wait_until([&] { return mic.spoken(); }, std::chrono::seconds(60)));
    hands_->key(108, false);
    held = std::chrono::duration<double>(Clock::now() - pressed).count();
  };

  const fs::path out = dictation.dir() / "foot-input.txt";
  another_program_copies("earlier clipboard", "<b>e</b>");
  Child foot({"/usr/bin/foot", "--log-level=error", "--app-id=foot", "/bin/sh", "-c",
              "stty -icanon -echo; echo > '" + out.string() + ".ready'; head -c " +
                  std::to_string(cleaned.size()) + " > '" + out.string() + "'"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(out.string() + ".ready"); }));
  ASSERT_TRUE(wait_until([&] { return focused_app() == "foot"; }));
  dictate();
  EXPECT_TRUE(wait_until([&] { return read_file(out) == cleaned; })) << read_file(out);
  EXPECT_TRUE(wait_until([&] { return clipboard_text() == "earlier clipboard"; }));
  // One recording, of the hold (a figure, not a limit: it starts when the
  // microphone has opened, and takes the 0.4 s double-tap wait after the
  // release).
  std::printf("held %.2f s, %.2f s of it speech: %.2f s uploaded\n", held,
              dictation.speech_seconds(), dictation.uploaded_seconds());
  EXPECT_EQ(dictation.count("Transcribing ("), 1u);

  another_program_copies("before the window", "<b>w</b>");
  {
    auto window = gtk_window("sayvel-dictation");
    dictate();
    EXPECT_TRUE(window->wait_line("TEXT " + cleaned));
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == "before the window"; }));
  }
  if (gtk4_built()) {
    another_program_copies("before GTK 4", "<b>4</b>");
    auto window = gtk4_window("sayvel-dictation-gtk4");
    dictate();
    EXPECT_TRUE(window->wait_line("TEXT " + cleaned));
    EXPECT_TRUE(wait_until([&] { return clipboard_text() == "before GTK 4"; }));
  }
  const std::string log = dictation.end();
  EXPECT_NE(log.find("[INFO] Wayland route: "), std::string::npos);
  EXPECT_NE(log.find("[INFO] Sway hotkey bindings active"), std::string::npos);
  if (!gtk4_built()) GTEST_SKIP() << "GTK 4 was not found: its window is not built";
}

// The double-tap lock under sway: tap, tap locks; the speech then goes in
// with the keys up; another key reaches the window but does not end the
// lock (sway reports only bound keys); the next press of the hotkey ends
// it, and the one recording, from the first tap to that press, is
// delivered once.
TEST_F(WaylandRoute, DoubleTapLockEndsOnTheHotkeyAndNotOnAnotherKey) {
  if (!std::getenv("SAYVEL_MIC_FIFO")) GTEST_SKIP() << "needs the stage's PulseAudio microphone";
  Dictation dictation("lock");
  const std::string& cleaned = Dictation::CLEANED;
  another_program_copies("before the lock", "<b>l</b>");
  auto window = gtk_window("sayvel-lock");

  // Silence while the taps open the microphone, as a real one delivers.
  auto quiet = std::make_unique<MicFeed>("");
  ASSERT_TRUE(quiet->ok());
  // Press, release, press, release in one go: the gap is measured from
  // the release as the program sees it, however slowly the first press
  // opens the microphone.
  for (bool down : {true, false, true, false}) hands_->key(108, down);
  ASSERT_TRUE(dictation.wait_for("Lock recording STARTED (double-tap)"));
  // Seconds of speech with the keys up, far past the double-tap gap: a
  // release timer that was not cancelled would have delivered by now.
  quiet.reset();
  MicFeed mic(dictation.speech());
  ASSERT_TRUE(wait_until([&] { return mic.spoken(); }, std::chrono::seconds(60)));

  // 'a' is typed into the window; the lock goes on.
  hands_->key(38, true);
  hands_->key(38, false);
  ASSERT_TRUE(window->wait_line("TEXT a"));
  // The hotkey ends it. Its binding comes after the 'a' in sway's order,
  // so anything the 'a' set off in the program comes before it.
  hands_->key(108, true);
  ASSERT_TRUE(dictation.wait_for("Lock recording STOPPED (hotkey press)"));
  hands_->key(108, false);
  EXPECT_TRUE(window->wait_line("TEXT a" + cleaned));
  EXPECT_TRUE(wait_until([&] { return clipboard_text() == "before the lock"; }));
  // The ending press's own release: 0.4 s later its run finds nothing
  // recording.
  EXPECT_TRUE(dictation.wait_for("(too short, ignored)"));
  // The run's own line comes after the restore of the clipboard.
  EXPECT_TRUE(dictation.wait_for(">> " + cleaned));

  EXPECT_EQ(dictation.count("Lock recording STOPPED (any-key break)"), 0u);
  EXPECT_EQ(dictation.count("Delayed release fired"), 1u);  // the ending press's release
  EXPECT_EQ(dictation.count("Transcribing ("), 1u);
  EXPECT_EQ(dictation.count(">> " + cleaned), 1u);
  size_t pasted = 0;
  for (auto& l : window->lines()) pasted += l.find(cleaned) != std::string::npos;
  EXPECT_EQ(pasted, 1u);
  // One recording: every second of the speech, fed after the lock, is in
  // the upload.
  const double uploaded = dictation.uploaded_seconds();
  std::printf("locked recording: %.2f s uploaded, %.2f s of speech fed while locked\n", uploaded,
              dictation.speech_seconds());
  EXPECT_GT(uploaded, dictation.speech_seconds());
  dictation.end();
}

TEST_F(WaylandRoute, PasteIntoGtk3AndGtk4PutsTheEarlierClipboardBack) {
  for (int gtk : {3, 4}) {
    if (gtk == 4 && !gtk4_built()) GTEST_SKIP() << "GTK 4 was not found: its window is not built";
    SCOPED_TRACE("GTK " + std::to_string(gtk));
    const std::string earlier = "earlier words " + std::to_string(gtk);
    another_program_copies(earlier, "<b>earlier</b>");
    auto window = gtk == 3 ? gtk_window("sayvel-gtk3") : gtk4_window("sayvel-gtk4");
    auto result = paste::paste(TEXT);
    EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
    EXPECT_TRUE(window->wait_line("TEXT " + TEXT));
    EXPECT_TRUE(window->has_line("CHORD ctrl"));
    auto back = clipboard_wayland::read_contents(std::chrono::milliseconds(500), 1 << 20);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, earlier);
    ASSERT_EQ(back->extra.size(), 1u);
    EXPECT_EQ(back->extra[0],
              std::make_pair(std::string("text/html"), std::string("<b>earlier</b>")));
  }
}

TEST_F(WaylandRoute, TerminalsByAppIdGetCtrlShiftV) {
  // A window that pastes only on Ctrl+Shift+V, as terminals do, under the
  // app_id of GNOME's terminal (not a WM_CLASS on X11).
  another_program_copies("before the terminal", "<i>t</i>");
  auto window = gtk_window("org.gnome.Terminal", {"--terminal"});
  auto result = paste::paste("echo typed");
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_TRUE(window->wait_line("TEXT echo typed"));
  EXPECT_TRUE(window->has_line("CHORD ctrl+shift"));
  EXPECT_FALSE(window->has_line("TEXT ^V"));
  EXPECT_EQ(clipboard_text(), "before the terminal");
}

TEST_F(WaylandRoute, PasteIntoFoot) {
  another_program_copies("before foot", "<i>f</i>");
  fs::path out = fs::path(runtime_dir()) / "foot-input.txt";
  fs::remove(out);
  // The terminal's program takes the pasted bytes as they come and ends
  // once it has them all.
  const std::string size = std::to_string(TEXT.size());
  Child foot({"/usr/bin/foot", "--log-level=error", "--app-id=foot", "/bin/sh", "-c",
              "stty -icanon -echo; echo ready > '" + out.string() + ".ready'; head -c " + size +
                  " > '" + out.string() + "'"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(out.string() + ".ready"); }));
  ASSERT_TRUE(wait_until([&] { return focused_app() == "foot"; }));
  auto result = paste::paste(TEXT);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_TRUE(wait_until([&] { return read_file(out) == TEXT; })) << read_file(out);
  EXPECT_EQ(clipboard_text(), "before foot");
  fs::remove(out.string() + ".ready");
}

TEST_F(WaylandRoute, NoFocusedWindowIsNotPastedAndLeavesTheText) {
  another_program_copies("untouched", "<i>u</i>");
  ASSERT_TRUE(wait_until([&] { return !focus_wayland::focused(); }));
  auto result = paste::paste("nowhere to go");
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, "no window has the keyboard focus");
  EXPECT_EQ(clipboard_text(), "nowhere to go");
}

// Run by BindingsGoWhenTheProgramIsEnded in a process of its own: binds
// the hotkey as the program does, then waits to be ended.
TEST(WaylandBindingChild, BindAndWait) {
  const char* code = std::getenv("SAYVEL_TEST_BIND_CHILD");
  if (!code) GTEST_SKIP() << "run by BindingsGoWhenTheProgramIsEnded";
  KeyHandlers handlers;
  handlers.on_press = [](int) {};
  handlers.on_release = [](int) {};
  ASSERT_TRUE(keys_sway::start({std::atoi(code)}, handlers));
  std::printf("BOUND\n");
  std::fflush(stdout);
  for (;;) pause();
}

TEST_F(WaylandRoute, BindingsGoWhenTheProgramIsEnded) {
  const int code = 105;  // Control_R
  BindingEvents events;
  // A runtime folder of its own: its record is not this process's, whose
  // bindings it would otherwise remove as an earlier instance's.
  const fs::path child_runtime = fs::path(runtime_dir()) / "binding-child";
  fs::create_directories(child_runtime);
  fs::permissions(child_runtime, fs::perms::owner_all);
  Child child({"/usr/bin/env", "SAYVEL_TEST_BIND_CHILD=" + std::to_string(code),
               "XDG_RUNTIME_DIR=" + child_runtime.string(),
               fs::read_symlink("/proc/self/exe").string(),
               "--gtest_filter=WaylandBindingChild.*"});
  ASSERT_TRUE(child.wait_line("BOUND"));
  const fs::path record = child_runtime / "sayvel-sway-bindings";
  ASSERT_TRUE(fs::exists(record));
  // The record is owner-only: another user must not edit what we unbind.
  EXPECT_EQ(fs::status(record).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string pid = read_file(record).substr(0, read_file(record).find(' '));
  const std::string tag = "nop " + keys_sway::tag(std::stoi(pid));
  hands_->key(code, true);
  hands_->key(code, false);
  ASSERT_TRUE(wait_until([&] {
    auto c = events.commands();
    return std::find(c.begin(), c.end(), tag + " release 105") != c.end();
  }));
  EXPECT_EQ(events.commands().front(), tag + " press 105");

  child.terminate();
  EXPECT_EQ(child.wait_exit(), -1);  // ended by the signal
  ASSERT_TRUE(wait_until([&] { return !fs::exists(record); }));
  // Pressed again: no event of the ended program's before the marker.
  ASSERT_NE(BindingEvents::run("bindcode 191 nop sayvel-test-marker").find("true"),
            std::string::npos);
  const std::size_t before = events.commands().size();
  hands_->key(code, true);
  hands_->key(code, false);
  hands_->key(191, true);
  hands_->key(191, false);
  ASSERT_TRUE(wait_until([&] {
    auto c = events.commands();
    return std::find(c.begin(), c.end(), "nop sayvel-test-marker") != c.end();
  }));
  auto after = events.commands();
  EXPECT_EQ(after.size(), before + 1);
  BindingEvents::run("unbindcode 191");
}

// The hotkey handlers' record, for the life of the process: the listener
// starts once, as in the program.
struct KeyRecord {
  std::mutex m;
  std::vector<std::pair<int, Clock::time_point>> presses, releases;
  size_t press_count() {
    std::lock_guard lock(m);
    return presses.size();
  }
};

KeyRecord& listen_once() {
  static KeyRecord* record = [] {
    auto* r = new KeyRecord;
    KeyHandlers handlers;
    handlers.on_press = [r](int code) {
      std::lock_guard lock(r->m);
      r->presses.emplace_back(code, Clock::now());
    };
    handlers.on_release = [r](int code) {
      std::lock_guard lock(r->m);
      r->releases.emplace_back(code, Clock::now());
    };
    handlers.break_lock = [] { return false; };
    // Right Alt, and left Ctrl: a key of the paste chord.
    EXPECT_TRUE(keys::start_hotkey_listener({108, 37}, handlers));
    return r;
  }();
  std::lock_guard lock(record->m);
  record->presses.clear();
  record->releases.clear();
  return *record;
}

TEST_F(WaylandRoute, HotkeyPressAndReleaseThroughSway) {
  KeyRecord& keys = listen_once();
  hands_->key(108, true);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  hands_->key(108, false);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(keys.m);
    return !keys.releases.empty();
  }));
  {
    std::lock_guard lock(keys.m);
    // One press however long the key is held (sway repeats an unmarked
    // binding), then one release.
    ASSERT_EQ(keys.presses.size(), 1u);
    ASSERT_EQ(keys.releases.size(), 1u);
    EXPECT_EQ(keys.presses[0].first, 108);
    EXPECT_EQ(keys.releases[0].first, 108);
    std::printf(
        "held 1 s, measured %.3f s between press and release\n",
        std::chrono::duration<double>(keys.releases[0].second - keys.presses[0].second).count());
  }

  // The paste's own Ctrl, a hotkey here, fires our binding too: it must
  // not count as the user's press. The test's next press comes after it
  // in sway's order, so once that is seen every event of the chord is.
  auto window = gtk_window("sayvel-hotkey-chord");
  auto result = paste::paste("chord under a hotkey");
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_TRUE(window->wait_line("TEXT chord under a hotkey"));
  hands_->key(108, true);
  hands_->key(108, false);
  ASSERT_TRUE(wait_until([&] { return keys.press_count() == 2; }));
  std::lock_guard lock(keys.m);
  EXPECT_EQ(keys.presses[1].first, 108);
  EXPECT_EQ(keys.presses.size(), 2u);
}

// `sayvel --press` / `--release`, for compositors whose own bindings run
// them: a second start tells the running instance over its socket and
// ends with 0; with no instance it ends with 1 and says so.
TEST_F(WaylandRoute, PressAndReleaseFromASecondStart) {
  KeyRecord& keys = listen_once();
  const fs::path socket = fs::path(runtime_dir()) / "sayvel-keys.sock";
  ASSERT_TRUE(fs::exists(socket));
  // Owner-only (checked as the stage's ordinary user).
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  auto second_start = [&](const std::string& option, const std::string& runtime) {
    const fs::path err = fs::path(runtime_dir()) / "second-start.err";
    int status = std::system(("env XDG_RUNTIME_DIR='" + runtime + "' '" + helper("sayvel") + "' " +
                              option + " </dev/null >/dev/null 2>'" + err.string() + "'")
                                 .c_str());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err));
  };
  EXPECT_EQ(second_start("--press", runtime_dir()).first, 0);
  EXPECT_EQ(second_start("--release", runtime_dir()).first, 0);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(keys.m);
    return !keys.releases.empty();
  }));
  {
    std::lock_guard lock(keys.m);
    ASSERT_EQ(keys.presses.size(), 1u);
    EXPECT_EQ(keys.presses[0].first, 37);  // the first hotkey
    EXPECT_EQ(keys.releases.size(), 1u);
  }
  const fs::path empty = fs::path(runtime_dir()) / "no-instance";
  fs::create_directories(empty);
  auto [status, err] = second_start("--press", empty.string());
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "No running Sayvel is listening on " + (empty / "sayvel-keys.sock").string() + "\n");
}

TEST(WaylandUnsupported, WestonEndsTheProgramWithTheErrorOrRunsOnX11) {
  if (std::getenv("SAYVEL_TEST_BIND_CHILD")) GTEST_SKIP();
  const std::string socket = "weston-sayvel-test";
  fs::path dir = fs::path(runtime_dir()) / "weston-run";
  fs::remove_all(dir);
  fs::create_directories(dir / "project");
  Child weston(
      {"/usr/bin/weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(fs::path(runtime_dir()) / socket); }));
  const auto start = Clock::now();
  const std::string command = "cd '" + dir.string() + "' && env -u DISPLAY -u SWAYSOCK " +
                              "WAYLAND_DISPLAY=" + socket + " SAYVEL_PROJECT_DIR='" +
                              (dir / "project").string() + "' '" + helper("sayvel") +
                              "' >out.txt 2>err.txt </dev/null";
  int status = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("weston: the program ended after %.2f s\n", seconds);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string err = read_file(dir / "err.txt");
  const std::string line = "No display Sayvel can use \u2014 the Wayland compositor lacks ";
  EXPECT_EQ(err.find(line), 0u) << err;
  EXPECT_NE(err.find("zwlr_data_control_manager_v1"), std::string::npos) << err;
  EXPECT_NE(err.find("zwp_virtual_keyboard_manager_v1"), std::string::npos) << err;
  EXPECT_NE(read_file(dir / "project" / "sayvel.log").find("[ERROR] " + line), std::string::npos);

  // With an X server as well (XWayland's part), the program runs on X11
  // and says once what the compositor lacks.
  Child xvfb({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"});
  ASSERT_TRUE(wait_until([&] { return !xvfb.lines().empty(); }));
  const std::string x_display = ":" + xvfb.lines().front();
  fs::create_directories(dir / "x11");
  {
    std::ofstream config(dir / "x11" / "config.json");
    config << R"({"groq_api_key": "gsk_loopback_test", "onboarding_completed": true,)"
           << R"( "sound_on": false})";
  }
  Child program({"/usr/bin/env", "-u", "SWAYSOCK", "DISPLAY=" + x_display,
                 "WAYLAND_DISPLAY=" + socket, "SAYVEL_PROJECT_DIR=" + (dir / "x11").string(),
                 helper("sayvel")});
  ASSERT_TRUE(program.wait_line("  Listening... hold your hotkey and speak."));
  program.terminate();
  EXPECT_EQ(program.wait_exit(), 0);
  const std::string log = read_file(dir / "x11" / "sayvel.log");
  const auto warning = log.find("[WARNING] The Wayland compositor lacks ");
  ASSERT_NE(warning, std::string::npos) << log;
  EXPECT_NE(log.find("zwlr_data_control_manager_v1", warning), std::string::npos);
  EXPECT_NE(log.find(" \u2014 using X11 through XWayland: native Wayland windows cannot be typed "
                     "into\n"),
            std::string::npos);
  EXPECT_NE(log.find("[INFO] XInput2 key listener active"), std::string::npos);
  EXPECT_EQ(log.find("[WARNING]"), log.rfind("[WARNING] The Wayland"));  // one WARNING of ours
  xvfb.terminate();
  weston.terminate();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace sayvel
