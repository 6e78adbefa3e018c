/*
 * Records from a virtual microphone through PortAudio and checks the resulting WAV, the reported
 * duration and the log lines. The usual path is to start the recorder, feed a chirp in real time,
 * wait for the server's buffers to drain, and only then stop; stopping earlier would cut the end
 * of the signal. The recorder is driven through free functions that share one recording, so each
 * test stops what it started. The last test also kills the sound server and has to restart it
 * before recording again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <numeric>
#include <regex>
#include <thread>

#include "core/audio/audio_io.h"
#include "core/audio/recorder.h"
#include "core/audio/resample.h"
#include "core/audio/wav.h"
#include "io/audio_io_portaudio.h"
#include "mic_feed.h"
#include "support/log_capture.h"

using namespace sayvel;
using namespace std::chrono_literals;

namespace {

// The best normalised correlation of `got` with `want` over lags of
// -max_lag..max_lag samples (got[k + lag] against want[k]).
double best_correlation(const std::vector<double>& got, const std::vector<double>& want,
                        long max_lag, long* best_lag) {
  // No normalised correlation is below -1, so the first lag with a real overlap normally replaces
  // it. The lag is written only on an improvement, so the caller initialises its own.
  double best = -1;
  for (long lag = -max_lag; lag <= max_lag; ++lag) {
    double gw = 0, gg = 0, ww = 0;
    for (long k = 0; k < long(want.size()); ++k) {
      long j = k + lag;
      // Samples without a partner are left out of all three sums, so a shift or a short recording
      // does not lower the score by itself.
      if (j < 0 || j >= long(got.size())) continue;
      gw += got[std::size_t(j)] * want[std::size_t(k)];
      gg += got[std::size_t(j)] * got[std::size_t(j)];
      ww += want[std::size_t(k)] * want[std::size_t(k)];
    }
    // Dividing by both energies cancels the scale: the recording is in 16-bit units while the
    // reference lies within -1..1. Silence or an empty overlap would divide by zero, hence the two
    // checks.
    if (gg > 0 && ww > 0 && gw / std::sqrt(gg * ww) > best) {
      best = gw / std::sqrt(gg * ww);
      *best_lag = lag;
    }
  }
  return best;
}

}  // namespace

TEST(RecorderMic, RecordsTheFedSignalAsSixteenKilohertzWav) {
  if (sayvel::testing::mic_fifo().empty())
    GTEST_SKIP() << "needs the virtual microphone of scripts/stages/20-audio.sh";
  audio_io::use_portaudio();
  ASSERT_TRUE(audio_io::probe_default_input());

  sayvel::testing::LogCapture logs;
  const int rate = sayvel::testing::mic_rate();
  const double seconds = 2.0;
  std::vector<float> fed = sayvel::testing::chirp(rate, seconds);

  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(sayvel::testing::feed_mic(fed, rate));
  std::this_thread::sleep_for(500ms);  // the sound server's buffers drain into the stream
  EXPECT_FALSE(recorder::is_stalled());
  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  ASSERT_TRUE(wav_bytes);
  // The duration is the time the recording was held, not the length of its audio: the 500 ms wait
  // counts on top of the 2 s feed.
  EXPECT_GT(duration, seconds);
  for (auto& line : logs.lines()) std::printf("  log: %s\n", line.c_str());

  auto pcm = wav::parse(*wav_bytes);
  ASSERT_TRUE(pcm);
  EXPECT_EQ(pcm->sample_rate, 16000);
  EXPECT_EQ(wav_bytes->substr(0, 44), wav::header(16000, pcm->samples.size()));  // mono, 16-bit
  // The source delivers what was fed and nothing before or after it; the
  // last buffer may be partly filled or still in flight.
  const double got_seconds = double(pcm->samples.size()) / 16000;
  std::printf("  recorded %.3f s of %.3f s fed\n", got_seconds, seconds);
  EXPECT_NEAR(got_seconds, seconds, 0.15);

  // The reference goes through the same rate change as the recording, with the ratio in lowest
  // terms: 48000 Hz gives 1/3, 44100 Hz gives 160/441.
  std::vector<float> want_f =
      resample::resample_poly(fed, 16000 / std::gcd(16000, rate), rate / std::gcd(16000, rate));
  std::vector<double> want(want_f.begin(), want_f.end());
  std::vector<double> got(pcm->samples.begin(), pcm->samples.end());
  long lag = 0;
  // 1600 samples let the recording sit up to 100 ms early or late against the reference.
  double corr = best_correlation(got, want, 1600, &lag);
  std::printf("  correlation %.4f at lag %ld samples\n", corr, lag);
  EXPECT_GT(corr, 0.95);
  EXPECT_FALSE(recorder::has_stream_error());
}

TEST(RecorderMic, RefreshBetweenRecordingsKeepsTheMicrophoneWorking) {
  if (sayvel::testing::mic_fifo().empty())
    GTEST_SKIP() << "needs the virtual microphone of scripts/stages/20-audio.sh";
  audio_io::use_portaudio();
  sayvel::testing::LogCapture logs;
  recorder::_refresh_audio_devices();
  EXPECT_TRUE(logs.contains("Audio device list refreshed"));
  const int rate = sayvel::testing::mic_rate();
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(sayvel::testing::feed_mic(sayvel::testing::chirp(rate, 0.6), rate));
  std::this_thread::sleep_for(300ms);
  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  ASSERT_TRUE(wav_bytes);
  // The 0.6 s feed makes 9600 samples of two bytes after the 44-byte header; asking for more than
  // 8000 leaves 100 ms for what is lost at the edges.
  EXPECT_GT(wav_bytes->size(), 44u + 2 * 8000);
}

TEST(RecorderMic, StopReturnsAtOnceWhenTheMicrophoneWentQuiet) {
  if (sayvel::testing::mic_fifo().empty())
    GTEST_SKIP() << "needs the virtual microphone of scripts/stages/20-audio.sh";
  audio_io::use_portaudio();
  // Nothing is fed: the stream never gets a buffer, as with a microphone
  // that was unplugged. Stopping must not wait for one.
  ASSERT_TRUE(recorder::start_recording(16000));
  std::this_thread::sleep_for(200ms);
  // Stopping on another thread lets this one put a limit on the wait.
  auto stop = std::async(std::launch::async, [] { return recorder::stop_recording(16000, 0.1); });
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready) << "stop_recording hung";
  auto [wav_bytes, duration] = stop.get();
  // With no buffer there is no WAV at all, although the 200 ms held is longer than the 0.1 passed
  // in.
  EXPECT_FALSE(wav_bytes);
  EXPECT_GT(duration, 0.1);
}

// The sound server killed in the middle of a press, as a microphone that
// goes away: the release says how much was recorded and when the microphone
// stopped, delivers that much, and the next recording (on a server started
// again) works.
TEST(RecorderMic, SoundServerKilledMidRecordingIsToldAtTheReleaseAndTheNextOneWorks) {
  // This test needs the server's process id as well as the FIFO, because it kills the server
  // itself.
  const char* pid_file = std::getenv("SAYVEL_PULSE_PID_FILE");
  if (sayvel::testing::mic_fifo().empty() || !pid_file)
    GTEST_SKIP() << "needs the virtual microphone of scripts/stages/20-audio.sh";
  audio_io::use_portaudio();
  sayvel::testing::LogCapture logs;
  const int rate = sayvel::testing::mic_rate();

  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(sayvel::testing::feed_mic(sayvel::testing::chirp(rate, 1.0), rate));
  std::this_thread::sleep_for(300ms);  // the sound server's buffers drain into the stream
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // SIGKILL leaves the server no chance to close its streams. Signal 0 sends nothing and only asks
  // whether the process still exists, so the loop ends once it is gone.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  while (::kill(pid, 0) == 0) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(1500ms);  // still held, the microphone gone

  auto stop = std::async(std::launch::async, [] { return recorder::stop_recording(16000, 0.4); });
  ASSERT_EQ(stop.wait_for(30s), std::future_status::ready) << "stop_recording hung";
  auto [wav_bytes, duration] = stop.get();
  for (auto& line : logs.lines()) std::printf("  log: %s\n", line.c_str());
  ASSERT_TRUE(wav_bytes);
  auto pcm = wav::parse(*wav_bytes);
  ASSERT_TRUE(pcm);
  const double got_seconds = double(pcm->samples.size()) / 16000;
  EXPECT_NEAR(got_seconds, 1.0, 0.15);
  // About 1.0 s of feed, 0.3 s of drain and 1.5 s without a server make 2.8 s held, of which only
  // the first second or so holds audio.
  EXPECT_GT(duration, 2.7);

  // The groups are the moment the audio stopped, the seconds recorded and the seconds held.
  // regex_match covers the whole line, so added text breaks the test.
  const std::regex told(
      "WARNING Microphone stopped delivering audio ([0-9.]+)s into the recording \u2014 only "
      "([0-9.]+)s of ([0-9.]+)s was recorded");
  // The lines stay in a local because the iterator and the match results below point into them.
  auto lines = logs.lines();
  auto at = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return std::regex_match(l, told); });
  ASSERT_NE(at, lines.end()) << "no line tells that the microphone stopped";
  std::smatch m;
  std::regex_match(*at, m, told);
  EXPECT_NEAR(std::stod(m[1]), 1.1, 0.35);  // the feed's end, and the drain
  EXPECT_NEAR(std::stod(m[2]), got_seconds, 0.1);
  // A figure rounded to one decimal is off by at most 0.05, which this tolerance just covers.
  EXPECT_NEAR(std::stod(m[3]), duration, 0.051);
  ASSERT_NE(at + 1, lines.end());
  // The refresh has to follow the warning directly.
  EXPECT_EQ(*(at + 1), "INFO Audio device list refreshed");

  ASSERT_EQ(std::system("bash " SAYVEL_SOURCE_DIR "/scripts/lib/pulse.sh restart"), 0);
  // Clearing here makes the final check see only the second recording's lines.
  logs.clear();
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(sayvel::testing::feed_mic(sayvel::testing::chirp(rate, 0.6), rate));
  std::this_thread::sleep_for(300ms);
  auto [next, next_duration] = recorder::stop_recording(16000, 0.4);
  for (auto& line : logs.lines()) std::printf("  next: %s\n", line.c_str());
  ASSERT_TRUE(next);
  EXPECT_NEAR(double(next->size() - 44) / 2 / 16000, 0.6, 0.1);
  EXPECT_FALSE(logs.contains("Microphone stopped"));
}
