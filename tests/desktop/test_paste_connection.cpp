// The paste back-end talks to the X server over one connection that it
// keeps: every connection the process opens is counted here, by standing
// in for Xlib's XOpenDisplay (the program's own definition comes first).
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>

#include "linux/display_x11.h"
#include "linux/paste_x11.h"
#include "platform/focus.h"

namespace {
std::atomic<int> g_opened = 0;
}  // namespace

extern "C" Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  ++g_opened;
  return real(name);
}

namespace sayvel {
namespace {

using testing::Child;
using testing::sh;

// Five dictations, each with the pipeline's remote test and a paste that
// saves and restores the earlier clipboard: no connection is opened for
// any of them once the first paste has opened the one it keeps.
TEST(PasteConnection, FivePastesUseOneXConnection) {
  testing::require_display();
  display::init_threads();
  ASSERT_TRUE(sh("printf 'earlier' | xclip -selection clipboard -i"));
  Child window(
      {testing::helper_path("sayvel_text_window"), "sayvel-text", "Sayvel-text", "Paste target"});
  ASSERT_TRUE(window.wait_line("READY"));
  paste_x11::paste("first", true);
  ASSERT_TRUE(window.wait_line("TEXT first"));
  const int opened = g_opened;
  std::string typed = "first";  // the entry keeps what came before
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(focus::is_remote_desktop_focused());
    const std::string text = " dictation " + std::to_string(i);
    EXPECT_EQ(paste_x11::paste(text, true).kind, delivery::PasteResult::Kind::pasted);
    typed += text;
    EXPECT_TRUE(window.wait_line("TEXT " + typed));
  }
  EXPECT_EQ(g_opened - opened, 0);
}

}  // namespace
}  // namespace sayvel
