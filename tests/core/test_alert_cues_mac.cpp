// The macOS alert's osascript command and the afplay cue table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/macos/alert_mac.h"
#include "core/macos/audio_cues_mac.h"
#include "core/ui/ui_text.h"

namespace sayvel {
namespace {

TEST(AlertMac, FixedMessagesGiveThePartsBytesExactly) {
  const std::string icon = "/Applications/Sayvel.app/Contents/Resources/icons/appicon.icns";
  auto argv =
      alert_mac::alert_command("No microphone detected \u2014 recording will not work.", icon);
  // The whole script is one argument after -e, so it carries AppleScript quoting only and no shell
  // quoting.
  ASSERT_EQ(argv.size(), 3u);
  EXPECT_EQ(argv[0], "/usr/bin/osascript");
  EXPECT_EQ(argv[1], "-e");
  EXPECT_EQ(argv[2],
            "display dialog \"No microphone detected \u2014 recording will not work.\" with "
            "title \"Sayvel\" with icon file (POSIX file \"" +
                icon + "\") buttons {\"OK\"} default button \"OK\"");
  // Line feeds stay in the message.
  EXPECT_EQ(alert_mac::alert_script("a\n\nb", "/i"),
            "display dialog \"a\n\nb\" with title \"Sayvel\" with icon file (POSIX file \"/i\") "
            "buttons {\"OK\"} default button \"OK\"");
}

// Quotes gain a backslash and existing backslashes are doubled. Both are needed: with only the
// quotes escaped, a backslash typed before a quote would pair with the added one and the quote
// would close the string. The icon path gets the same treatment as the message, as o"neil\x shows.
TEST(AlertMac, QuotesAndBackslashesCannotEndTheString) {
  EXPECT_EQ(alert_mac::applescript_escape(R"(say "hi" \ bye)"), R"(say \"hi\" \\ bye)");
  EXPECT_EQ(alert_mac::alert_script("m", R"(/Users/o"neil\x/appicon.icns)"),
            R"(display dialog "m" with title "Sayvel" with icon file (POSIX file )"
            R"("/Users/o\"neil\\x/appicon.icns") buttons {"OK"} default button "OK")");
}

TEST(AudioCuesMac, SystemSoundPerCue) {
  // The count makes a new cue fail here until its sound is added below.
  EXPECT_EQ(audio_cues_mac::SOUNDS.size(), 4u);
  EXPECT_EQ(audio_cues_mac::sound_file("start"), "/System/Library/Sounds/Tink.aiff");
  EXPECT_EQ(audio_cues_mac::sound_file("stop"), "/System/Library/Sounds/Pop.aiff");
  EXPECT_EQ(audio_cues_mac::sound_file("lock"), "/System/Library/Sounds/Morse.aiff");
  EXPECT_EQ(audio_cues_mac::sound_file("error"), "/System/Library/Sounds/Basso.aiff");
  // Names match by exact case, and an unknown one gives an empty result instead of a default
  // sound.
  EXPECT_FALSE(audio_cues_mac::sound_file("Start"));
  EXPECT_EQ(audio_cues_mac::afplay_command("/x.aiff"),
            (std::vector<std::string>{"/usr/bin/afplay", "/x.aiff"}));
}

}  // namespace
}  // namespace sayvel
