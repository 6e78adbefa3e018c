// A cue through afplay, on a Mac only (the hosted workflow). Its own test
// program, so that its own time limit (tests/CMakeLists.txt) ends an
// afplay that never returns on a runner without an audio device, without
// holding up the rest of the back-end's tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/macos/audio_cues_mac.h"
#include "platform/cues.h"

namespace sayvel {
namespace {

TEST(MacCues, AfplayPlaysTheStartCue) {
  auto file = audio_cues_mac::sound_file("start");
  ASSERT_TRUE(file);
  ASSERT_TRUE(std::filesystem::exists(*file)) << *file;
  EXPECT_TRUE(cues::play_cue("start", {})) << "afplay " << *file << " did not exit 0";
}

}  // namespace
}  // namespace sayvel
