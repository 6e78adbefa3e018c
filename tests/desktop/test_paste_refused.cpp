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
  std::string display;
  std::unique_ptr<testing::Child> server;
  for (int n = 141; n < 200 && display.empty(); ++n) {
    std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    if (access(lock.c_str(), F_OK) == 0 || access(sock.c_str(), F_OK) == 0) continue;
    server = std::make_unique<testing::Child>(
        std::vector<std::string>{"/usr/bin/Xvfb", ":" + std::to_string(n), "-screen", "0",
                                 "640x480x24", "-nolisten", "tcp", "-extension", "XTEST"});
    if (testing::eventually([&] { return access(sock.c_str(), F_OK) == 0; },
                            std::chrono::seconds(10)))
      display = ":" + std::to_string(n);
  }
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
