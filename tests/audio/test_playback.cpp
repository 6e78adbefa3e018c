/*
 * Plays cues through PortAudio into a sound server and measures what the null sink's monitor
 * picked up. The capture runs on a second thread for a fixed window, so it has to be listening
 * before the cue starts and has to finish before its file is read. The loud span of the capture
 * then gives the length, the order and the pitch of the tones.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/audio_cues.h"
#include "core/audio/audio_io.h"
#include "io/audio_io_portaudio.h"
#include "io/playback_portaudio.h"
#include "mic_feed.h"

using namespace sayvel;
using namespace std::chrono_literals;

namespace {

// Sign changes per second over s[a, b): twice a clean tone's frequency.
double frequency(const std::vector<std::int16_t>& s, std::size_t a, std::size_t b) {
  // A tone changes sign twice a period, hence the half. Over the 2976 samples checked for the
  // first tone (67.5 ms), 1200 Hz gives about 162 changes, and one change more or less moves the
  // result by some 7 Hz.
  int changes = 0;
  for (std::size_t i = a + 1; i < b; ++i)
    if ((s[i - 1] < 0) != (s[i] < 0)) ++changes;
  return changes / 2.0 / (double(b - a) / 44100.0);
}

}  // namespace

TEST(Playback, LockCuePlaysBothTonesInOrderIntoTheSink) {
  if (sayvel::testing::mic_fifo().empty())
    GTEST_SKIP() << "needs the sound server of scripts/stages/20-audio.sh";
  audio_io::use_portaudio();
  std::string capture = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/cue.raw";
  // Records the null sink for a generous window around the cue.
  auto recorder = std::async(std::launch::async, [&] {
    std::string cmd =
        "timeout 4 parec --device=nullsink.monitor --format=s16le --rate=44100 --channels=1 "
        "--latency-msec=10 --raw > '" +
        capture + "' 2>/dev/null";
    // timeout ends parec after 4 s, so a non-zero status is the normal outcome and get() drops it.
    return std::system(cmd.c_str());
  });
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(playback::play_wavs(audio_cues::TONES.at("lock")));
  recorder.get();

  std::ifstream in(capture, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> s(raw.size() / 2);
  std::memcpy(s.data(), raw.data(), s.size() * 2);
  std::size_t first = 0, last = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::abs(int(s[i])) > 2000) {
      if (!first) first = i;
      last = i;
    }
  ASSERT_GT(last, first) << "nothing reached the sink";
  const std::size_t tone = 3969;                                // 90 ms
  EXPECT_NEAR(double(last - first), 2.0 * tone, 0.01 * 44100);  // back to back, nothing cut off
  // Both windows keep a quarter tone (992 samples) away from the joint, more than the 441 samples
  // the span may be off.
  EXPECT_NEAR(frequency(s, first, first + tone * 3 / 4), 1200, 40);
  EXPECT_NEAR(frequency(s, first + tone + tone / 4, first + 2 * tone - tone / 4), 1600, 40);
}

TEST(Playback, RefusesWhatIsNotAMonoPcmFile) {
  audio_io::use_portaudio();
  EXPECT_FALSE(playback::play_wavs({"not a wav file"}));
  // Tones of different rates cannot share one stream.
  std::string other_rate = audio_cues::TONES.at("start").at(0);
  // Bytes 24 and 25 are the low half of the header's little-endian rate, here 0x3E80; the high
  // half is zero for 44100 as well.
  other_rate[24] = char(0x80), other_rate[25] = char(0x3E);  // 16000 Hz
  EXPECT_FALSE(playback::play_wavs({audio_cues::TONES.at("start").at(0), other_rate}));
}
