#include <gtest/gtest.h>

#include <string>

#include "core/dictation/remote_detect.h"

namespace sayvel {
namespace {

using namespace remote_detect;

TEST(RemoteDetect, TableSizes) {
  EXPECT_EQ(REMOTE_DESKTOP_EXECUTABLES.size(), 16u);
  EXPECT_EQ(REMOTE_DESKTOP_BUNDLES.size(), 19u);
  EXPECT_EQ(REMOTE_DESKTOP_WM_CLASSES.size(), 20u);
}

// The title callable counts its calls: a title is read only for browsers.
struct Title {
  std::string text;
  int calls = 0;
  std::function<std::string()> fn() {
    return [this] {
      ++calls;
      return text;
    };
  }
};

TEST(RemoteDetect, Windows) {
  using namespace std::string_literals;
  struct Case {
    std::string exe;
    const char* title;
    bool remote;
    bool title_read;
  } cases[] = {
      {"mstsc.exe", "", true, false},
      {"MSTSC.EXE", "", true, false},  // lower-cased before the lookup
      // The name's bytes: cut at the first zero byte, and what does not
      // decode as UTF-8 (a stray byte, a cut sequence, an overlong form, a
      // surrogate) is dropped.
      {"mstsc.exe\0\0\0junk"s, "", true, false},
      {"mst\xffsc.exe", "", true, false},
      {"\xe2\x82mstsc.exe", "", true, false},
      {"mstsc\xc0\xae.exe", "", true, false},
      {"mstsc.\xed\xa0\x80"
       "exe",
       "", true, false},
      {"mstsc\xc3\xa9.exe", "", false, false},  // a valid character stays
      {"chrome.exe", "Office PC - CHROME Remote Desktop", true, true},
      {"chrome.exe", "Inbox - Gmail", false, true},
      {"msedge.exe", "Chrome Remote Desktop", false, false},  // not a listed browser
      {"", "", false, false},                                 // process not opened
  };
  for (const auto& c : cases) {
    Title t{c.title};
    EXPECT_EQ(is_remote_windows(c.exe, t.fn()), c.remote) << c.exe << " / " << c.title;
    EXPECT_EQ(t.calls > 0, c.title_read) << c.exe;
  }
}

TEST(RemoteDetect, MacosComparesBundlesExactly) {
  int asked = 0;
  auto yes = [&] {
    ++asked;
    return true;
  };
  EXPECT_TRUE(is_remote_macos("com.microsoft.rdc.macos", yes));
  EXPECT_FALSE(is_remote_macos("com.microsoft.RDC.macos", yes));
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(is_remote_macos("com.google.Chrome", yes));
  EXPECT_FALSE(is_remote_macos("com.google.Chrome", [] { return false; }));
  EXPECT_FALSE(is_remote_macos("com.brave.Browser", yes));
  EXPECT_FALSE(is_remote_macos("", yes));
  EXPECT_EQ(asked, 1);
}

TEST(RemoteDetect, LinuxMatchesInstanceOrClass) {
  struct Case {
    const char* instance;
    const char* class_name;
    const char* title;
    bool remote;
  } cases[] = {
      {"xfreerdp", "xfreerdp", "", true},
      {"", "Remmina", "", true},  // class name, any case
      {"org.remmina.Remmina", "", "", true},
      {"Navigator", "firefox", "Chrome Remote Desktop", false},
      {"google-chrome", "Google-chrome", "Work - Chrome Remote Desktop - Google Chrome", true},
      {"chromium", "Chromium", "New Tab - Chromium", false},
      {"brave-browser", "Brave-browser", "Chrome Remote Desktop", false},
      {"xterm", "XTerm", "", false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    Title t{c.title};
    EXPECT_EQ(is_remote_linux(c.instance, c.class_name, t.fn()), c.remote)
        << c.instance << " / " << c.class_name << " / " << c.title;
  }
}

}  // namespace
}  // namespace sayvel
