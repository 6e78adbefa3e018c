// Cues through PlaySound under wine. With a sound server (the Windows
// stage starts PulseAudio with a null sink) each tone plays to its end;
// without one every tone fails at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "core/audio/audio_cues.h"
#include "platform/cues.h"

namespace sayvel {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_to_play(const std::string& name, const std::vector<std::string>& wavs,
                       bool& played) {
  auto start = Clock::now();
  played = cues::play_cue(name, wavs);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(CuesWin32, LockPlaysItsTwoTonesOneAfterTheOther) {
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server";
  bool played = false;
  double lock = seconds_to_play("lock", audio_cues::TONES.at("lock"), played);
  EXPECT_TRUE(played);
  bool start_played = false;
  double start = seconds_to_play("start", audio_cues::TONES.at("start"), start_played);
  EXPECT_TRUE(start_played);
  // 2 x 90 ms back to back; "start" is one tone of 120 ms.
  EXPECT_GE(lock, 0.17);
  EXPECT_GE(start, 0.11);
  EXPECT_GT(lock, start);
}

TEST(CuesWin32, ToneThatCannotBePlayedEndsTheCue) {
  bool played = true;
  double took = seconds_to_play(
      "error", {std::string("not a WAV file"), audio_cues::TONES.at("error")[0]}, played);
  EXPECT_FALSE(played);
  EXPECT_LT(took, 0.2);  // the 220 ms tone after it was skipped
}

}  // namespace
}  // namespace sayvel
