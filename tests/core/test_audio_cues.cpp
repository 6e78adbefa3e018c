/*
 * Checks the cue tones sample by sample and the way a cue reaches its player. The tones are
 * complete WAV strings in a table, parsed back here to measure length, pitch and level. The
 * playing tests swap in a player that is shared by the whole process and called on a thread of the
 * cue's own, so they wait for it before looking at results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/audio/audio_cues.h"
#include "core/audio/wav.h"
#include "fake/fake_audio.h"

using namespace sayvel;

namespace {

// A failed parse is recorded and yields no samples, so the caller's own checks fail without
// reading an empty optional.
std::vector<std::int16_t> samples_of(const std::string& wav_bytes) {
  auto pcm = wav::parse(wav_bytes);
  EXPECT_TRUE(pcm);
  EXPECT_EQ(pcm ? pcm->sample_rate : 0, 44100);
  return pcm ? pcm->samples : std::vector<std::int16_t>{};
}

// Sign changes per second: twice the frequency of a clean sine.
double frequency_of(const std::vector<std::int16_t>& s) {
  int changes = 0;
  for (std::size_t i = 1; i < s.size(); ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++changes;
  return changes / 2.0 / (double(s.size()) / 44100.0);
}

}  // namespace

TEST(AudioCues, StartToneIsByteExact) {
  const std::string& tone = audio_cues::TONES.at("start").at(0);
  // 120 ms at 44100 Hz is 5292 samples; two bytes each plus the 44-byte header make 10628.
  ASSERT_EQ(tone.size(), 10628u);
  EXPECT_EQ(tone.substr(0, 44), wav::header(44100, 5292));
  EXPECT_EQ(tone, audio_cues::_make_tone(1200, 120));

  std::vector<std::int16_t> s = samples_of(tone);
  ASSERT_EQ(s.size(), 5292u);
  EXPECT_EQ(std::vector<std::int16_t>(s.begin(), s.begin() + 6),
            (std::vector<std::int16_t>{0, 3902, 7691, 11255, 14491, 17305}));
  EXPECT_EQ(std::vector<std::int16_t>(s.end() - 3, s.end()),
            (std::vector<std::int16_t>{-31, -14, -3}));

  // Full amplitude up to sample 4233, then a linear fade that never
  // reaches zero.
  int peak_before = 0;
  // One period of 1200 Hz is 36.75 samples, so 37 of them are sure to include a peak.
  for (std::size_t i = 4233 - 37; i < 4233; ++i)
    peak_before = std::max(peak_before, std::abs(int(s[i])));
  EXPECT_GT(peak_before, 22900);
  for (std::size_t i = 4233; i < s.size(); ++i) {
    // The envelope falls from 22936.9 at sample 4233 to 1/1059 of that, about 21.7, at the last
    // one. The extra 1 allows for rounding.
    double envelope = 0.7 * 32767 * (1.0 - double(i - 4233) / double(5292 - 4233));
    EXPECT_LE(std::abs(int(s[i])), envelope + 1) << i;
  }
}

TEST(AudioCues, ToneTableHoldsTheFourCues) {
  // Sizes follow from the lengths: 180 ms for stop is 7938 samples or 15920 bytes, and each 90 ms
  // lock tone is 3969 samples or 7982 bytes.
  const struct {
    const char* cue;
    std::vector<std::size_t> bytes;
    std::vector<double> freqs;
  } cases[] = {{"start", {10628}, {1200}},
               {"stop", {15920}, {700}},
               {"lock", {7982, 7982}, {1200, 1600}},
               {"error", {19448}, {350}}};
  ASSERT_EQ(audio_cues::TONES.size(), 4u);
  std::size_t total = 0;
  for (auto& c : cases) {
    const auto& tones = audio_cues::TONES.at(c.cue);
    ASSERT_EQ(tones.size(), c.bytes.size()) << c.cue;
    for (std::size_t i = 0; i < tones.size(); ++i) {
      EXPECT_EQ(tones[i].size(), c.bytes[i]) << c.cue;
      std::vector<std::int16_t> s = samples_of(tones[i]);
      EXPECT_NEAR(frequency_of(s), c.freqs[i], c.freqs[i] * 0.02) << c.cue << " " << i;
      // 22936 is 0.7 of full scale, 32767, with the fraction dropped.
      for (std::int16_t v : s) ASSERT_LE(std::abs(int(v)), 22936) << c.cue;
      total += tones[i].size();
    }
  }
  EXPECT_EQ(total, 61960u);
}

TEST(AudioCues, PlayHandsTheCueToThePlayerOnItsOwnThread) {
  fake_audio::install();
  // Only the last of these four calls may reach the player: the first is switched off by its
  // second argument, and the next two name no cue in the table.
  audio_cues::play("error", false);
  audio_cues::play("beep");
  audio_cues::play("");
  audio_cues::play("lock");
  ASSERT_TRUE(fake_audio::wait_for_cues(1));
  auto played = fake_audio::cues_played();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0], audio_cues::TONES.at("lock"));  // both tones, rising pair in order
}

TEST(AudioCues, PlayNeverFails) {
  fake_audio::install();
  fake_audio::set_player_result(false);
  audio_cues::play("start");
  ASSERT_TRUE(fake_audio::wait_for_cues(1));

  audio_cues::set_player([](const std::string&, const std::vector<std::string>&) -> bool {
    throw std::runtime_error("boom");
  });
  // An exception leaving a thread's function would end the process, so getting past this call is
  // part of the check.
  audio_cues::play("stop");  // the failure stays on the cue's thread
  audio_cues::set_player(nullptr);
  audio_cues::play("stop");  // no player: silence
}

TEST(AudioCues, PlayReturnsWhileTheCueIsStillPlaying) {
  fake_audio::install();
  std::promise<void> released;
  // The player is stored as a copyable function, and a promise can only be moved, so the lambda
  // holds it through a shared pointer.
  auto finished = std::make_shared<std::promise<bool>>();
  auto release = released.get_future().share();
  audio_cues::set_player([release, finished](const std::string&, const std::vector<std::string>&) {
    // Only the caller of play can release it, once play has returned.
    finished->set_value(release.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
    return true;
  });
  auto done = finished->get_future();
  audio_cues::play("error");
  // If play ran the player on this thread, this line would not be reached until the 20 s wait had
  // expired, and the result would be false instead of a deadlock.
  released.set_value();
  EXPECT_TRUE(done.get()) << "play waited for the cue to finish";
  audio_cues::set_player(nullptr);
}
