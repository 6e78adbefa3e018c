// Paste into a real GTK window of another process, with the clipboard
// owned by yet another (xclip), as on a desktop without a clipboard
// manager.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/linux/key_routing_x11.h"
#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/focus_x11.h"
#include "linux/keys_x11.h"
#include "linux/paste_x11.h"

namespace sayvel {
namespace {

using testing::Child;
using testing::sh;
using testing::sh_output;

const std::string TRANSCRIPT = "Grüße — café 🎤 naïve ✓";
const std::string EARLIER = "earlier text — ünïcode";

std::string clipboard_now() {
  return sh_output("xclip -selection clipboard -o 2>/dev/null");
}

class Paste : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::require_display();
    display::init_threads();
  }
  std::unique_ptr<Child> open_window(const std::string& instance, const std::string& cls,
                                     bool terminal = false,
                                     const std::vector<std::string>& options = {}) {
    std::vector<std::string> argv = {testing::helper_path("sayvel_text_window"), instance, cls,
                                     "Paste target"};
    if (terminal) argv.push_back("--terminal");
    argv.insert(argv.end(), options.begin(), options.end());
    auto child = std::make_unique<Child>(argv);
    EXPECT_TRUE(child->started());
    EXPECT_TRUE(child->wait_line("READY"));
    return child;
  }
};

TEST_F(Paste, NonAsciiTextArrivesAndTheEarlierTextIsBack) {
  ASSERT_TRUE(sh("printf '%s' '" + EARLIER + "' | xclip -selection clipboard -i"));
  // Control_L as a hotkey: the chord's own Ctrl must not reach the routing.
  int presses = 0;
  key_routing::start({37}, {[&](int) { ++presses; }, nullptr, nullptr});
  ASSERT_TRUE(keys_x11::start());

  auto window = open_window("sayvel-text", "Sayvel-text");
  paste_x11::paste(TRANSCRIPT, true);
  EXPECT_TRUE(window->wait_line("TEXT " + TRANSCRIPT));
  EXPECT_EQ(clipboard_now(), EARLIER);
  EXPECT_TRUE(clipboard_x11::owns_clipboard());
  keys_x11::stop();
  EXPECT_EQ(presses, 0);
}

// A busy target reads the clipboard 700 ms after its Ctrl+V while a
// clipboard history reads too: the clipboard manager's own client at the
// owner change, a history tool of its own (no manager) at the owner
// change just after the chord, or one polling every 150 ms. Only the
// focused window's client ends the wait: it gets the text, and the
// earlier text comes back after its read.
TEST_F(Paste, ALateReaderGetsTheTextWhateverHistoryReadsMeanwhile) {
  const std::vector<std::vector<std::string>> histories = {
      {"--monitor", "150"},
      {"--monitor", "100", "--no-manager"},
      {"--poll", "150", "--no-manager"},
  };
  for (const auto& options : histories) {
    SCOPED_TRACE(options[0] + " " + options[1] + (options.size() > 2 ? " alone" : ""));
    ASSERT_TRUE(sh("printf '%s' '" + EARLIER + "' | xclip -selection clipboard -i"));
    std::vector<std::string> argv = {testing::helper_path("sayvel_clipboard_manager")};
    argv.insert(argv.end(), options.begin(), options.end());
    Child history(argv);
    ASSERT_TRUE(history.wait_line("READY"));
    auto window = open_window("sayvel-text", "Sayvel-text", false, {"--read-after", "700"});
    auto result = paste_x11::paste(TRANSCRIPT, true);
    EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
    EXPECT_TRUE(history.wait_line("FETCHED " + TRANSCRIPT));
    EXPECT_TRUE(window->wait_line("TEXT " + TRANSCRIPT));
    EXPECT_FALSE(window->has_line("TEXT " + EARLIER));
    EXPECT_EQ(clipboard_now(), EARLIER);
  }
}

// A target that reads only after 3 s: nothing is put back at the limit,
// the paste says the text was not pasted, and the late read still gets
// the text from the clipboard.
TEST_F(Paste, ATextNotReadWithinTheLimitIsNotPastedAndStaysOnTheClipboard) {
  ASSERT_TRUE(sh("printf '%s' '" + EARLIER + "' | xclip -selection clipboard -i"));
  auto window = open_window("sayvel-text", "Sayvel-text", false, {"--read-after", "3000"});
  auto start = std::chrono::steady_clock::now();
  auto result = paste_x11::paste(TRANSCRIPT, true);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(window->wait_line("PASTE KEY"));
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, delivery::NOT_READ);
  EXPECT_LT(took.count(), paste_x11::READ_LIMIT + 1.5);
  EXPECT_EQ(clipboard_now(), TRANSCRIPT);
  EXPECT_TRUE(window->wait_line("TEXT " + TRANSCRIPT));
}

// Another program copies just after the chord, before the target's late
// read: its copy is what the target reads and what stays on the
// clipboard; the dictation was not pasted.
TEST_F(Paste, AnotherProgramsCopyAfterTheChordIsNeverOverwritten) {
  ASSERT_TRUE(sh("printf '%s' '" + EARLIER + "' | xclip -selection clipboard -i"));
  auto window = open_window("sayvel-text", "Sayvel-text", false, {"--read-after", "800"});
  auto pasting = std::async(std::launch::async, [] { return paste_x11::paste(TRANSCRIPT, true); });
  ASSERT_TRUE(window->wait_line("PASTE KEY"));
  ASSERT_TRUE(sh("printf 'their copy' | xclip -selection clipboard -i >/dev/null 2>&1"));
  auto result = pasting.get();
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, delivery::TAKEN);
  EXPECT_TRUE(window->wait_line("TEXT their copy"));
  EXPECT_EQ(clipboard_now(), "their copy");
}

// An earlier owner that trickles its text in small INCR chunks, one every
// 0.8 s, costs the paste at most the save's one second: the dictation
// arrives and stays on the clipboard, the earlier text not kept.
TEST_F(Paste, AnOwnerThatTricklesItsTextDelaysThePasteByAtMostTheSaveLimit) {
  Child owner(
      {testing::helper_path("sayvel_clipboard_manager"), "--trickle", "800", "--no-manager"});
  ASSERT_TRUE(owner.wait_line("OWNER"));
  auto window = open_window("sayvel-text", "Sayvel-text");
  auto start = std::chrono::steady_clock::now();
  auto result = paste_x11::paste(TRANSCRIPT, true);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_TRUE(window->wait_line("TEXT " + TRANSCRIPT));
  EXPECT_LT(took.count(), 1.0 + paste_x11::READ_LIMIT + 1.0);
  EXPECT_EQ(clipboard_now(), TRANSCRIPT);
}

// Another client floods the owner with TARGETS requests through the
// paste: the requests are served in turn with ours, and the earlier text
// still comes back.
TEST_F(Paste, AFloodOfRequestsDoesNotHoldOffTheRestore) {
  ASSERT_TRUE(sh("printf '%s' '" + EARLIER + "' | xclip -selection clipboard -i"));
  auto window = open_window("sayvel-text", "Sayvel-text");
  std::atomic<bool> flooding = true;
  std::thread flood([&] {
    auto d = display::open();
    Window w = XCreateSimpleWindow(d.get(), DefaultRootWindow(d.get()), 0, 0, 1, 1, 0, 0, 0);
    Atom clipboard = display::atom(d.get(), "CLIPBOARD");
    Atom targets = display::atom(d.get(), "TARGETS");
    Atom into = display::atom(d.get(), "_FLOOD");
    // Fifty requests outstanding at all times: one more for each answer.
    auto ask = [&] { XConvertSelection(d.get(), clipboard, targets, into, w, CurrentTime); };
    for (int i = 0; i < 50; ++i) ask();
    XFlush(d.get());
    while (flooding) {
      pollfd fd{ConnectionNumber(d.get()), POLLIN, 0};
      poll(&fd, 1, 10);
      while (XPending(d.get()) > 0) {
        XEvent ev;
        XNextEvent(d.get(), &ev);
        if (ev.type == SelectionNotify) ask();
      }
      XFlush(d.get());
    }
  });
  auto result = paste_x11::paste(TRANSCRIPT, true);
  flooding = false;
  flood.join();
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::pasted) << result.reason;
  EXPECT_TRUE(window->wait_line("TEXT " + TRANSCRIPT));
  EXPECT_EQ(clipboard_now(), EARLIER);
}

// The target closed while the text was on its way: no keys are sent into
// nothing, and the text stays on the clipboard for the user.
TEST_F(Paste, WithNoWindowFocusedTheTextStaysOnTheClipboard) {
  ASSERT_TRUE(sh("printf '%s' '" + EARLIER + "' | xclip -selection clipboard -i"));
  open_window("sayvel-text", "Sayvel-text").reset();  // opened and closed again
  ASSERT_TRUE(testing::eventually([] { return !focus_x11::has_focused_window(); }));
  auto result = paste_x11::paste(TRANSCRIPT, true);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_EQ(result.reason, "no window has the keyboard focus");
  EXPECT_EQ(clipboard_now(), TRANSCRIPT);
}

// An image copied before a dictation is still there after it, as the
// only kind on the clipboard, as it was.
TEST_F(Paste, AnImageOnTheClipboardSurvivesADictation) {
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; png.size() < 300000; ++i) png += static_cast<char>(1 + i % 255);
  std::string path = ::testing::TempDir() + "sayvel-clipboard.png";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
  }
  ASSERT_TRUE(sh("xclip -selection clipboard -t image/png -i " + path + " >/dev/null 2>&1"));
  ASSERT_TRUE(testing::eventually([] {
    return sh_output("xclip -selection clipboard -t TARGETS -o 2>/dev/null").find("image/png") !=
           std::string::npos;
  }));
  auto window = open_window("sayvel-text", "Sayvel-text");
  paste_x11::paste("over the image", true);
  EXPECT_TRUE(window->wait_line("TEXT over the image"));
  EXPECT_TRUE(sh_output("xclip -selection clipboard -t image/png -o") == png);
  std::string targets = sh_output("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
  std::remove(path.c_str());
}

TEST_F(Paste, WithoutRestoreTheTranscriptStaysOnTheClipboard) {
  ASSERT_TRUE(sh("printf 'before' | xclip -selection clipboard -i"));
  auto window = open_window("sayvel-text", "Sayvel-text");
  paste_x11::paste("left on the clipboard", false);
  EXPECT_TRUE(window->wait_line("TEXT left on the clipboard"));
  EXPECT_EQ(clipboard_now(), "left on the clipboard");
  std::string targets = sh_output("xclip -selection clipboard -t TARGETS -o");
  EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
  EXPECT_NE(targets.find("text/plain;charset=utf-8"), std::string::npos) << targets;
  EXPECT_EQ(sh_output("xclip -selection clipboard -t text/plain\\;charset=utf-8 -o"),
            "left on the clipboard");
}

TEST_F(Paste, TerminalWindowGetsCtrlShiftV) {
  // The same terminal-like window under a class that is not a terminal's
  // shows what plain Ctrl+V would have done there.
  {
    auto other = open_window("sayvel-text", "Sayvel-text", true);
    paste_x11::paste("plain", true);
    EXPECT_TRUE(other->wait_line("TEXT ^V"));
  }
  auto terminal = open_window("xfce4-terminal", "Xfce4-terminal", true);
  paste_x11::paste(TRANSCRIPT, true);
  EXPECT_TRUE(terminal->wait_line("TEXT " + TRANSCRIPT));
  EXPECT_FALSE(terminal->has_line("TEXT ^V"));
}

TEST_F(Paste, EmptyClipboardBeforeIsRestoredAsEmpty) {
  // Ending the owner thread destroys its window, and with it the
  // selection: nobody owns the clipboard now.
  clipboard_x11::stop();
  ASSERT_EQ(clipboard_now(), "");
  auto window = open_window("sayvel-text", "Sayvel-text");
  paste_x11::paste("fresh", true);
  EXPECT_TRUE(window->wait_line("TEXT fresh"));
  EXPECT_EQ(clipboard_now(), "");
}

// Larger than one request: xclip hands it over incrementally (INCR), and
// 20 MiB is larger than the X server's largest request (16 MiB on Xvfb),
// so that we must hand it back incrementally too.
TEST_F(Paste, LargeEarlierTextComesBackWhole) {
  for (std::size_t size : {std::size_t{3} << 20, std::size_t{20} << 20}) {
    SCOPED_TRACE(size);
    std::string big;
    for (int i = 0; big.size() < size; ++i) big += "line " + std::to_string(i) + " ü\n";
    std::string path = ::testing::TempDir() + "sayvel-big-clipboard.txt";
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(big.data(), 1, big.size(), f);
      std::fclose(f);
    }
    // Copied in another program while we owned the clipboard: read at
    // once, before our owner thread may have heard that it lost it.
    ASSERT_TRUE(clipboard_x11::set_text("ours before"));
    auto probe = display::open();
    ASSERT_TRUE(probe);
    Atom clipboard = display::atom(probe.get(), "CLIPBOARD");
    Window ours = XGetSelectionOwner(probe.get(), clipboard);
    ASSERT_TRUE(sh("xclip -selection clipboard -i " + path + " >/dev/null 2>&1"));
    // xclip takes the selection in its background child, after it returned.
    ASSERT_TRUE(
        testing::eventually([&] { return XGetSelectionOwner(probe.get(), clipboard) != ours; }));
    auto text = clipboard_x11::read_text();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), big.size());
    EXPECT_TRUE(*text == big);
    auto window = open_window("sayvel-text", "Sayvel-text");
    paste_x11::paste("short", true);
    EXPECT_TRUE(window->wait_line("TEXT short"));
    const std::string back = clipboard_now();
    EXPECT_EQ(back.size(), big.size());
    EXPECT_TRUE(back == big);
    std::remove(path.c_str());
  }
}

// Whether the server has `keycode` down now (the desktop's view, which a
// key left pressed by us would stay in).
bool key_down(int keycode) {
  auto probe = display::open();
  char keys[32] = {};
  XQueryKeymap(probe.get(), keys);
  return keys[keycode / 8] & (1 << (keycode % 8));
}

struct HeldCase {
  const char* name;
  int keycode;    // held by the user through the paste
  bool hotkey;    // a hotkey of the next dictation
  bool terminal;  // pasted into a terminal (Ctrl+Shift+V)
};

void PrintTo(const HeldCase& c, std::ostream* os) {
  *os << c.name;
}

class PasteWhileHeld : public Paste, public ::testing::WithParamInterface<HeldCase> {};

// The user starts the next dictation (or holds Shift) while the previous
// text is pasted: the application still gets exactly the paste chord, the
// key is down again afterwards as the user holds it, and the key listener
// sees only the user's own press and release.
TEST_P(PasteWhileHeld, ChordArrivesExactlyAndTheHeldKeyStaysTheUsers) {
  const HeldCase c = GetParam();
  std::atomic<int> presses = 0, releases = 0, breaks = 0;
  key_routing::start({105, 108}, {[&](int) { ++presses; }, [&](int) { ++releases; },
                                  [&] {
                                    ++breaks;
                                    return false;
                                  }});
  ASSERT_TRUE(keys_x11::start());
  auto window = c.terminal ? open_window("xfce4-terminal", "Xfce4-terminal", true)
                           : open_window("sayvel-text", "Sayvel-text");

  ASSERT_TRUE(sh("xdotool keydown " + std::to_string(c.keycode)));
  ASSERT_TRUE(testing::eventually([&] { return key_routing::is_held(c.keycode); }));
  paste_x11::paste(TRANSCRIPT, true);
  EXPECT_TRUE(window->wait_line("TEXT " + TRANSCRIPT));
  std::vector<std::string> chords;
  for (const auto& line : window->lines())
    if (line.rfind("CHORD ", 0) == 0) chords.push_back(line);
  EXPECT_EQ(chords, std::vector<std::string>{c.terminal ? "CHORD ctrl+shift" : "CHORD ctrl"});
  EXPECT_TRUE(key_down(c.keycode)) << "the user still holds it";
  EXPECT_TRUE(key_routing::is_held(c.keycode));

  ASSERT_TRUE(sh("xdotool keyup " + std::to_string(c.keycode)));
  if (c.hotkey) {
    EXPECT_TRUE(testing::eventually([&] { return releases == 1; }));
  }
  EXPECT_TRUE(testing::eventually([&] { return !key_routing::is_held(c.keycode); }));
  EXPECT_FALSE(key_down(c.keycode)) << "left down for the desktop";
  keys_x11::stop();
  EXPECT_EQ(presses, c.hotkey ? 1 : 0);
  EXPECT_EQ(releases, c.hotkey ? 1 : 0);
  // The user's own press of a key that is no hotkey is a lock break; the
  // chord's events are none.
  const int users_breaks = c.hotkey ? 0 : 1;
  EXPECT_TRUE(testing::eventually([&] { return breaks == users_breaks; }));
  EXPECT_EQ(breaks, users_breaks);
}

INSTANTIATE_TEST_SUITE_P(Keys, PasteWhileHeld,
                         ::testing::Values(HeldCase{"RightAlt", 108, true, false},
                                           HeldCase{"RightCtrl", 105, true, false},
                                           HeldCase{"ShiftL", 50, false, false},
                                           HeldCase{"RightAltIntoTerminal", 108, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PasteTerminalClasses, EitherStringAnyCase) {
  EXPECT_TRUE(paste_x11::is_terminal_class("gnome-terminal-server", "Gnome-terminal"));
  EXPECT_TRUE(paste_x11::is_terminal_class("", "Alacritty"));
  EXPECT_TRUE(paste_x11::is_terminal_class("kitty", ""));
  EXPECT_FALSE(paste_x11::is_terminal_class("gedit", "Gedit"));
  EXPECT_FALSE(paste_x11::is_terminal_class("", ""));
}

}  // namespace
}  // namespace sayvel
