// Focus detection against windows of the test's own, made active by the
// window manager, with the classes and titles of remote-desktop clients.
// clang-format off
#include "x_test_support.h"  // gtest before Xlib, whose macros clash with it
// clang-format on

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "linux/display_x11.h"
#include "linux/focus_x11.h"

namespace sayvel {
namespace {

// A mapped top-level window with a WM_CLASS and a UTF-8 title.
class TestWindow {
 public:
  TestWindow(Display* d, const std::string& instance, const std::string& cls,
             const std::string& title)
      : d_(d) {
    w_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 100, 0, 0, 0xffffff);
    XClassHint hint{const_cast<char*>(instance.c_str()), const_cast<char*>(cls.c_str())};
    XSetClassHint(d, w_, &hint);
    XChangeProperty(d, w_, display::atom(d, "_NET_WM_NAME"), display::atom(d, "UTF8_STRING"), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(d, w_);
    XSync(d, False);
  }
  ~TestWindow() {
    XDestroyWindow(d_, w_);
    XSync(d_, False);
  }
  Window id() const { return w_; }

 private:
  Display* d_;
  Window w_;
};

TEST(Focus, RemoteDesktopClientsByClassAndChromiumByTitle) {
  testing::require_display();
  display::init_threads();
  auto display = display::open();
  ASSERT_TRUE(display);
  struct Case {
    const char* instance;
    const char* cls;
    const char* title;
    bool remote;
  } cases[] = {
      {"remmina", "org.remmina.Remmina", "Office PC", true},
      {"xfreerdp", "xfreerdp", "FreeRDP: server", true},
      {"chromium", "Chromium", "Office PC - Chrome Remote Desktop - Chromium", true},
      {"google-chrome", "Google-chrome", "Büro — CHROME REMOTE DESKTOP", true},
      {"chromium", "Chromium", "New Tab - Chromium", false},
      {"gedit", "Gedit", "notes about Chrome Remote Desktop", false},
  };
  for (const auto& c : cases) {
    TestWindow window(display.get(), c.instance, c.cls, c.title);
    ASSERT_TRUE(testing::eventually([&] {
      return focus_x11::focused_class().instance == c.instance;
    })) << c.instance
        << " never became the active window";
    EXPECT_EQ(focus_x11::focused_class().class_name, c.cls);
    EXPECT_EQ(focus_x11::focused_title(), c.title);
    EXPECT_EQ(focus_x11::is_remote_desktop_focused(), c.remote) << c.instance << " / " << c.title;
  }
}

}  // namespace
}  // namespace sayvel
