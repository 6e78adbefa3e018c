// The macOS paste flow over scripted pbpaste / pbcopy runs, and the Cmd+V
// sequence as the events and waits it posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/macos/paste_mac.h"
#include "core/macos/permissions_mac.h"

namespace sayvel {
namespace {

using namespace paste_mac;
using Lines = std::vector<std::string>;

TEST(PasteMac, CmdVSequenceIsFourEventsWithTheirFlagsAndWaits) {
  Lines posted;
  // Both callbacks append to one list, so the order of events and waits is checked together.
  // to_string gives six decimals; the first four characters of 0.010000 are 0.01.
  send_cmd_v(
      [&](const KeyStep& s) {
        posted.push_back(std::to_string(s.keycode) + (s.down ? " down " : " up ") +
                         std::to_string(s.flags));
      },
      [&](double seconds) { posted.push_back("wait " + std::to_string(seconds).substr(0, 4)); });
  // Key 55 goes down first and comes up last, so both events of key 9 fall while it is held; the
  // closing event carries flags 0.
  EXPECT_EQ(posted, (Lines{"55 down 1048576", "wait 0.01", "9 down 1048576", "wait 0.02",
                           "9 up 1048576", "wait 0.01", "55 up 0"}));
}

// A scripted clipboard behind the operations that paste needs: the fakes change it as the two
// tools would and log what they did in calls. The two copy statuses tell the first pbcopy, which
// puts the text there, from later ones, which restore.
struct Tools {
  std::string clipboard = "earlier \xc3\xa9";
  int copy_status_first = 0;
  int copy_status_later = 0;
  bool pbpaste_starts = true;
  bool posts = true;
  Lines calls;
  // The callbacks capture this object, so it must outlive the returned ops. The last member is
  // null, and the pastes that use the ops unchanged go ahead all the same.
  PasteOps ops() {
    return {[this](const std::string& path, const std::string& input) -> ToolResult {
              if (path == PBPASTE) {
                // Thrown before the call is logged, so calls stays empty when the tool does not
                // start.
                if (!pbpaste_starts) throw std::runtime_error("cannot start pbpaste");
                calls.push_back("pbpaste");
                return {1, clipboard};  // its status is not looked at
              }
              // Has to be worked out before the push_back below; after it, this call would find
              // itself and could not count as the first.
              bool first = calls.end() == std::find_if(calls.begin(), calls.end(), [](auto& c) {
                             return c.rfind("pbcopy", 0) == 0;
                           });
              calls.push_back("pbcopy " + input);
              int status = first ? copy_status_first : copy_status_later;
              // A failing pbcopy leaves the clipboard as it was.
              if (status == 0) clipboard = input;
              return {status, ""};
            },
            [this] {
              if (!posts) throw std::runtime_error("could not create the keyboard event");
              calls.push_back("cmd+v");
            },
            [this](double s) { calls.push_back("sleep " + std::to_string(s).substr(0, 4)); },
            nullptr};
  }
};

TEST(PasteMac, RestoresTheExactBytesSavedBefore) {
  Tools tools;
  EXPECT_EQ(paste("caf\xc3\xa9", true, tools.ops()).kind, delivery::PasteResult::Kind::pasted);
  // The wait of 0.05 lies between the copy and the chord, the one of 0.25 between the chord and
  // the restore. Putting the old bytes back too soon could let the application read them instead
  // of the text.
  EXPECT_EQ(tools.calls, (Lines{"pbpaste", "pbcopy caf\xc3\xa9", "sleep 0.05", "cmd+v",
                                "sleep 0.25", "pbcopy earlier \xc3\xa9"}));
  EXPECT_EQ(tools.clipboard, "earlier \xc3\xa9");
}

TEST(PasteMac, WithoutRestoreTheTextStaysOnTheClipboard) {
  Tools tools;
  paste("hello", false, tools.ops());
  // With no restore asked for, the old clipboard is not read and the wait after the chord falls
  // away.
  EXPECT_EQ(tools.calls, (Lines{"pbcopy hello", "sleep 0.05", "cmd+v"}));
  EXPECT_EQ(tools.clipboard, "hello");
}

TEST(PasteMac, Failures) {
  {
    Tools tools;  // the first pbcopy fails: no keystroke, no restore
    tools.copy_status_first = 1;
    // EXPECT_THROW checks the type alone, so the inner try checks the text and throws again for
    // the outer check to see.
    EXPECT_THROW(
        {
          try {
            paste("hello", true, tools.ops());
          } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "pbcopy exited with status 1");
            throw;
          }
        },
        std::runtime_error);
    EXPECT_EQ(tools.calls, (Lines{"pbpaste", "pbcopy hello"}));
  }
  {
    Tools tools;  // the restore fails after the text was pasted: still a paste
    tools.copy_status_later = 2;
    auto result = paste("hello", true, tools.ops());
    EXPECT_EQ(result.kind, delivery::PasteResult::Kind::restore_failed);
    EXPECT_EQ(result.reason, "pbcopy exited with status 2");
    EXPECT_EQ(tools.calls.back(), "pbcopy earlier \xc3\xa9");
    EXPECT_EQ(std::count(tools.calls.begin(), tools.calls.end(), "cmd+v"), 1);
  }
  {
    Tools tools;  // the keystroke cannot be posted: the text stays, nothing restored
    tools.posts = false;
    // By now the text is on the clipboard, so the failure comes back as a result; a failure before
    // that point, as with the first pbcopy above, is thrown.
    auto result = paste("hello", true, tools.ops());
    EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
    EXPECT_EQ(result.reason,
              "the paste keystroke could not be posted: could not create the keyboard event");
    EXPECT_EQ(tools.calls, (Lines{"pbpaste", "pbcopy hello", "sleep 0.05"}));
    EXPECT_EQ(tools.clipboard, "hello");
  }
  {
    Tools tools;  // pbpaste cannot be started
    tools.pbpaste_starts = false;
    EXPECT_THROW(paste("hello", true, tools.ops()), std::runtime_error);
    EXPECT_TRUE(tools.calls.empty());
  }
}

// Without Accessibility the system would drop the chord without a word,
// and the restore would then take the text away: it is left on the
// clipboard instead, whatever the restore asked, and the outcome says why.
TEST(PasteMac, WithoutThePermissionToPostKeysTheTextIsLeftOnTheClipboard) {
  for (bool restore : {true, false}) {
    SCOPED_TRACE(restore ? "restore" : "no restore");
    Tools tools;
    auto ops = tools.ops();
    ops.may_post_keys = [] { return false; };
    auto result = paste_mac::paste("hello", restore, ops);
    EXPECT_EQ(result.kind, delivery::PasteResult::Kind::not_pasted);
    EXPECT_EQ(result.reason, permissions_mac::PASTE_NOT_TRUSTED);
    EXPECT_EQ(tools.clipboard, "hello");
    EXPECT_EQ(std::count(tools.calls.begin(), tools.calls.end(), "cmd+v"), 0);
  }
}

TEST(PermissionsMac, WhatIsMissingIsWarnedAndAlertedOnce) {
  using permissions_mac::Microphone;
  using permissions_mac::report;
  auto all_granted = report({true, true, Microphone::authorized});
  EXPECT_TRUE(all_granted.warnings.empty() && all_granted.alerts.empty());
  // Input Monitoring is granted and the other two are not; warnings and alerts both list
  // Accessibility first, then the microphone.
  auto neither = report({true, false, Microphone::denied});
  const std::vector<std::string> both{
      "Accessibility permission is not granted \u2014 Sayvel can record but cannot paste. Grant "
      "it in System Settings > Privacy & Security > Accessibility.",
      "Microphone access is denied \u2014 allow Sayvel in System Settings > Privacy & Security > "
      "Microphone."};
  EXPECT_EQ(neither.warnings, both);
  EXPECT_EQ(neither.alerts, both);
}

}  // namespace
}  // namespace sayvel
