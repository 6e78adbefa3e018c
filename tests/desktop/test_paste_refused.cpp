// A paste that the X server cannot carry out (no XTest extension): the
// caller hears that nothing was pasted, with a clear reason, and the
// transcript stays on the clipboard instead of being replaced by the
// earlier text.
// Runs on an X server of its own, started here without XTest.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <stdexcept>

#include "linux/clipboard_x11.h"
#include "linux/display_x11.h"
#include "linux/paste_x11.h"

namespace sayvel {
namespace {

using testing::sh_output;

TEST(PasteRefused, NoXTestLeavesTheTextOnTheClipboard) {
  std::unique_ptr<testing::Child> server;
  std::string display = testing::start_own_x_server(
      server,
      {"/usr/bin/Xvfb", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-extension", "XTEST"},
      200, 229);
  ASSERT_FALSE(display.empty());
  setenv("DISPLAY", display.c_str(), 1);
  display::init_threads();

  ASSERT_TRUE(testing::set_x_clipboard("earlier"));
  auto result = paste_x11::paste("keep me", true);
  EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
  EXPECT_NE(result.reason.find("XTest"), std::string::npos) << result.reason;
  EXPECT_EQ(sh_output("xclip -selection clipboard -o"), "keep me");
  clipboard_x11::stop();
  server->terminate();
}

}  // namespace
}  // namespace sayvel
