/*
 * Drives the recorder through a fake audio back-end and a clock that moves only when a test
 * advances it, so durations, stalls and time limits come out exact. A typical test starts a
 * recording, hands over buffers of samples, advances the clock, stops, and decodes the returned
 * WAV bytes with the fixture's helper. The recorder, the fake and the dispatcher are reached
 * through free functions whose state outlives a single call, so tests that loop over cases clear
 * the log or compare counters before and after. Later tests join the recorder to the watchdog, and
 * one to the dispatcher and pipeline as well, with the outside services replaced by lambdas.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/audio/audio_io.h"
#include "core/audio/recorder.h"
#include "core/audio/wav.h"
#include "core/base/console.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/history.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/watchdog.h"
#include "core/dictation/wiring.h"
#include "core/ui/tray_state.h"
#include "fake/fake_audio.h"
#include "support/fake_audio_test.h"
#include "support/fake_collaborators.h"
#include "support/files.h"
#include "support/log_capture.h"

using namespace sayvel;

namespace {

// Logged when the microphone's own rate differs from the requested one. Tests that set the default
// rate to 16000 expect no such line, which is why many of them do so.
const std::string MIC_48K = "INFO Mic native rate 48000Hz \u2014 will resample to 16000Hz";
const std::string DEVICE_ERROR =
    "WARNING Audio device error: Device unavailable \u2014 refreshing device list and retrying";
const std::string REFRESHED = "INFO Audio device list refreshed";

class Recorder : public sayvel::testing::FakeAudioTest {
 protected:
  // The dictations of these tests keep their history (and audio) in a
  // scratch folder, not in the project folder of development mode.
  void SetUp() override {
    // The base set-up runs first and its tear-down last, so the history folder is changed only
    // while the fake audio environment is in place.
    FakeAudioTest::SetUp();
    history::set_folder(history_folder.path().string());
  }
  void TearDown() override {
    history::set_folder("");
    FakeAudioTest::TearDown();
  }
  // A member, so the folder object outlives TearDown: history is pointed elsewhere before the
  // fixture, and this object with it, is destroyed.
  sayvel::testing::ScratchDir history_folder{"sayvel_recorder_history_"};
  // Decodes a finished recording and checks that it parses and has the expected rate. It uses
  // EXPECT and not ASSERT because ASSERT can only return from a void function; a missing or
  // unreadable WAV therefore marks the test failed and yields an empty vector, so callers can
  // still ask for its size.
  std::vector<std::int16_t> pcm(const std::optional<std::string>& wav_bytes, int rate = 16000) {
    EXPECT_TRUE(wav_bytes);
    if (!wav_bytes) return {};
    auto p = wav::parse(*wav_bytes);
    EXPECT_TRUE(p);
    EXPECT_EQ(p ? p->sample_rate : 0, rate);
    return p ? p->samples : std::vector<std::int16_t>{};
  }
  sayvel::testing::LogCapture logs;
};

}  // namespace

TEST_F(Recorder, StopWhenIdleReturnsNothingAndTouchesNoStream) {
  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  EXPECT_FALSE(wav_bytes);
  EXPECT_EQ(duration, 0.0);
  EXPECT_TRUE(logs.lines().empty());
  // The three counters are summed so that one check proves the idle stop neither opened, stopped
  // nor closed a stream.
  EXPECT_EQ(fake_audio::counts().open + fake_audio::counts().stop + fake_audio::counts().close, 0);
  EXPECT_FALSE(recorder::force_reset());
}

TEST_F(Recorder, RecordsAtTheNativeRateAndResamplesAtTheStop) {
  ASSERT_TRUE(recorder::start_recording(16000));
  EXPECT_TRUE(recorder::is_recording());
  // The fake clock reads 1000.0 at the start of a test, so an unadvanced start is stamped with
  // exactly that.
  EXPECT_EQ(recorder::get_record_start(), 1000.0);
  EXPECT_EQ(fake_audio::counts().open_rates, std::vector<double>{48000.0});
  ASSERT_TRUE(fake_audio::deliver_buffers(48, 1024, 0.25f));  // 49152 samples
  fake_audio::advance(1.5);

  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  EXPECT_EQ(duration, 1.5);
  EXPECT_FALSE(recorder::is_recording());
  std::vector<std::int16_t> s = pcm(wav_bytes);
  // 48 buffers of 1024 samples are 49152, and a third of that is 16384. The file is then the
  // 44-byte header plus two bytes a sample.
  ASSERT_EQ(s.size(), 16384u);
  EXPECT_EQ(wav_bytes->size(), 44u + 2 * 16384);
  // Checked in the middle because the resampling filter meets silence at both ends of the
  // recording, where a constant input does not stay constant.
  EXPECT_NEAR(s[8000], 8191, 2);  // 0.25 of full scale, away from the ends
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                MIC_48K, "INFO Resampling 49152 samples from 48000Hz to 16000Hz (ratio 1/3)"}));
  auto c = fake_audio::counts();
  EXPECT_EQ(c.stop, 1);
  EXPECT_EQ(c.close, 1);
}

// The output length is the input length times the reduced ratio, rounded up: 3 buffers at 22050 Hz
// are 3072 samples, 3072 * 320 / 441 is 2229.1, so 2230 come out. At 44100.9 Hz the rate becomes
// 44100 before the ratio is reduced, which gives the same 160/441 as the first case.
TEST_F(Recorder, ResamplingLineAndLengthForEachNativeRate) {
  const struct {
    double rate;
    int buffers;
    std::string ratio;
    std::size_t out;
  } cases[] = {{44100, 10, "160/441", 3716},  // ceil(10240 * 160 / 441)
               {22050, 3, "320/441", 2230},
               {24000, 2, "2/3", 1366},
               {8000, 1, "2/1", 2048},
               {44100.9, 1, "160/441", 372}};  // the device rate is truncated
  for (auto& c : cases) {
    fake_audio::set_default_rate(c.rate);
    logs.clear();
    ASSERT_TRUE(recorder::start_recording(16000));
    ASSERT_TRUE(fake_audio::deliver_buffers(c.buffers));
    fake_audio::advance(1.0);
    auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
    EXPECT_EQ(pcm(wav_bytes).size(), c.out) << c.rate;
    int native = int(c.rate);
    EXPECT_EQ(logs.lines().at(1), "INFO Resampling " + std::to_string(c.buffers * 1024) +
                                      " samples from " + std::to_string(native) +
                                      "Hz to 16000Hz (ratio " + c.ratio + ")");
  }
}

TEST_F(Recorder, NativeRateEqualToTargetGoesStraightToPcmInOrder) {
  fake_audio::set_default_rate(16000);
  ASSERT_TRUE(recorder::start_recording(16000));
  // Blocks of different sizes must come out concatenated in arrival order.
  std::vector<float> a(1024), b(100), c(1024);
  // The three ramps join into one run from 0 to 2147, so every sample has its own value and a
  // lost, repeated or swapped block shows at its index. Divided by 4096 the largest is about 0.52,
  // well inside full scale, so nothing clips.
  std::iota(a.begin(), a.end(), 0.0f);
  std::iota(b.begin(), b.end(), 1024.0f);
  std::iota(c.begin(), c.end(), 1124.0f);
  for (auto* block : {&a, &b, &c}) {
    for (float& v : *block) v /= 4096.0f;
    ASSERT_TRUE(fake_audio::deliver(*block));
  }
  fake_audio::advance(1.0);
  std::vector<std::int16_t> s = pcm(recorder::stop_recording(16000, 0.4).first);
  ASSERT_EQ(s.size(), 2148u);
  for (std::size_t i = 0; i < s.size(); ++i)
    ASSERT_EQ(s[i], wav::to_pcm16(float(i) / 4096.0f)) << i;
  EXPECT_TRUE(logs.lines().empty());
}

// The minimum duration is measured on the clock, not by the samples: 0.25 s with five buffers
// gives nothing, while 0.75 s with a single buffer gives a WAV. A length equal to the minimum
// (0.5) is kept, and a long recording without buffers still gives nothing. The duration is
// returned in each case.
TEST_F(Recorder, ShortOrEmptyRecordingsGiveNothingWithTheirDuration) {
  const struct {
    double length;
    int buffers;
    bool wav;
  } cases[] = {{0.25, 5, false}, {0.5, 5, true}, {0.75, 1, true}, {3.0, 0, false}};
  fake_audio::set_default_rate(16000);
  for (auto& c : cases) {
    ASSERT_TRUE(recorder::start_recording(16000));
    ASSERT_TRUE(fake_audio::deliver_buffers(c.buffers));
    fake_audio::advance(c.length);
    auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.5);
    EXPECT_EQ(bool(wav_bytes), c.wav) << c.length;
    EXPECT_EQ(duration, c.length);
    if (c.wav) {
      EXPECT_EQ(pcm(wav_bytes).size(), std::size_t(c.buffers) * 1024);
    }
  }
}

// A microphone that stopped delivering before the release is told at the
// release: when it stopped and how much was recorded; what was recorded is
// delivered and the back-end re-initialised. Buffers that come in a burst
// are no such case, whether the gap is before them or after them.
TEST_F(Recorder, MicrophoneThatStoppedBeforeTheReleaseIsToldAndTheBackEndRefreshed) {
  // The warning needs both a silent gap before the release and audio missing from the total. In
  // "stopped", 16 buffers hold 1.024 s of a 3.0 s recording and the last came 2.0 s before the
  // end. In "burst at the start" the gap is 3.0 s, but 47 buffers hold 3.008 s, so nothing is
  // missing. In "short pause" a gap of 0.9 s is tolerated.
  const std::string STOPPED = "WARNING Microphone stopped delivering audio ";
  const struct {
    const char* name;
    double before;  // seconds before the buffers
    int buffers;    // of 1024 samples at 16000 Hz, 0.064 s each
    double after;   // seconds from the buffers to the release
    std::vector<std::string> lines;
  } cases[] = {
      {"stopped",
       1.0,
       16,
       2.0,
       {STOPPED + "1.0s into the recording \u2014 only 1.0s of 3.0s was recorded", REFRESHED}},
      {"never delivered",
       0.0,
       0,
       3.0,
       {STOPPED + "0.0s into the recording \u2014 only 0.0s of 3.0s was recorded", REFRESHED}},
      {"burst at the end", 2.9, 47, 0.1, {}},
      {"burst at the start", 0.0, 47, 3.0, {}},
      {"short pause before the release", 1.0, 16, 0.9, {}},
  };
  fake_audio::set_default_rate(16000);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(recorder::start_recording(16000));
    fake_audio::advance(c.before);
    ASSERT_TRUE(fake_audio::deliver_buffers(c.buffers));
    fake_audio::advance(c.after);
    // Cleared after the start so that only lines written by the stop are compared.
    logs.clear();
    // The counter runs on through the loop, so each case checks its increase: one terminate where
    // a refresh is expected, none otherwise.
    const int terminated = fake_audio::counts().terminate;
    auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
    EXPECT_EQ(logs.lines(), c.lines);
    EXPECT_EQ(fake_audio::counts().terminate - terminated, c.lines.empty() ? 0 : 1);
    EXPECT_EQ(bool(wav_bytes), c.buffers > 0);
    if (wav_bytes) {
      EXPECT_EQ(pcm(wav_bytes).size(), std::size_t(c.buffers) * 1024);
    }
  }
  // The next recording opens on the re-initialised back-end.
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(fake_audio::deliver_buffers(8));
  fake_audio::advance(0.5);
  EXPECT_EQ(pcm(recorder::stop_recording(16000, 0.4).first).size(), 8u * 1024);
}

TEST_F(Recorder, StartWhileRecordingIsRefusedAndKeepsTheFrames) {
  fake_audio::set_default_rate(16000);
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(fake_audio::deliver_buffers(3));
  fake_audio::advance(0.5);
  EXPECT_FALSE(recorder::start_recording(16000));
  EXPECT_EQ(recorder::get_record_start(), 1000.0);
  ASSERT_TRUE(fake_audio::deliver_buffers(2));
  fake_audio::advance(0.5);
  EXPECT_EQ(pcm(recorder::stop_recording(16000, 0.4).first).size(), 5u * 1024);
  EXPECT_EQ(fake_audio::counts().open, 1);
}

// With no native rate to be had, the stream is opened at the requested rate. Nothing then needs
// resampling, so one buffer comes back as 1024 samples and no line is logged.
TEST_F(Recorder, FailedRateQueryCapturesAtTheTargetRate) {
  fake_audio::fail_rate_query("Internal PortAudio error");
  ASSERT_TRUE(recorder::start_recording(16000));
  EXPECT_EQ(fake_audio::counts().open_rates, std::vector<double>{16000.0});
  ASSERT_TRUE(fake_audio::deliver_buffers(1));
  fake_audio::advance(1.0);
  EXPECT_EQ(pcm(recorder::stop_recording(16000, 0.4).first).size(), 1024u);
  EXPECT_TRUE(logs.lines().empty());
}

TEST_F(Recorder, FirstOpenFailsRetryAfterRefreshSucceeds) {
  fake_audio::fail_open(1, "Device unavailable");
  ASSERT_TRUE(recorder::start_recording(16000));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{MIC_48K, DEVICE_ERROR, REFRESHED}));
  auto c = fake_audio::counts();
  EXPECT_EQ(c.terminate, 1);
  // One initialise for the first attempt and one after the refresh has terminated the back-end.
  EXPECT_EQ(c.initialize, 2);
  EXPECT_EQ(c.open_rates, (std::vector<double>{48000.0, 48000.0}));  // not queried again
  EXPECT_EQ(c.rate_queries, 1);
  ASSERT_TRUE(fake_audio::deliver_buffers(3));
  fake_audio::advance(1.0);
  // The retry reuses the 48000 Hz found before the failure, so 3 * 1024 samples still become 1024.
  EXPECT_EQ(pcm(recorder::stop_recording(16000, 0.4).first).size(), 1024u);
}

TEST_F(Recorder, DeviceThatStaysUnavailableEndsIdleWithoutAStream) {
  const struct {
    bool open_fails;  // otherwise the open works and the start fails
    // Streams closed over both attempts. A failed open leaves nothing to close; when the open
    // works and the start fails, each of the two attempts must close its own stream or it would
    // leak.
    int closes;
  } cases[] = {{true, 0}, {false, 2}};
  for (auto& c : cases) {
    // Installs the fake afresh so that the counters and planned failures of the previous case do
    // not carry over.
    fake_audio::install();
    logs.clear();
    if (c.open_fails)
      fake_audio::fail_open(2, "Device unavailable");
    else
      fake_audio::fail_start(2, "Device unavailable");
    EXPECT_FALSE(recorder::start_recording(16000));
    EXPECT_FALSE(recorder::is_recording());
    EXPECT_FALSE(recorder::is_stalled());
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                MIC_48K, DEVICE_ERROR, REFRESHED,
                                "ERROR Audio device unavailable after retry: Device unavailable"}));
    auto counts = fake_audio::counts();
    EXPECT_EQ(counts.open_streams, 0);
    EXPECT_EQ(counts.close, c.closes);
    // A failed start must leave the recorder idle, so a later stop gives the same as one that was
    // never started: no audio and 0.0 seconds.
    EXPECT_EQ(recorder::stop_recording(16000, 0.4),
              (std::pair<std::optional<std::string>, double>{}));
  }
}

TEST_F(Recorder, NoDeviceAtAllFailsAfterTheRetry) {
  fake_audio::set_default_rate(std::nullopt);
  EXPECT_FALSE(recorder::start_recording(16000));
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{
                "WARNING Audio device error: No default input device \u2014 refreshing device list "
                "and retrying",
                REFRESHED, "ERROR Audio device unavailable after retry: No default input device"}));
  // The rate query fails too when there is no device, so both attempts fall back to the requested
  // 16000 Hz, and no native-rate line comes before the warning.
  EXPECT_EQ(fake_audio::counts().open_rates, (std::vector<double>{16000.0, 16000.0}));
}

TEST_F(Recorder, FailedRefreshIsLoggedAndTheNextUseInitialisesAgain) {
  fake_audio::fail_open(1, "Device unavailable");
  fake_audio::fail_terminate(1, "Host error");
  ASSERT_TRUE(recorder::start_recording(16000));
  EXPECT_EQ(logs.lines(),
            (std::vector<std::string>{MIC_48K, DEVICE_ERROR,
                                      "WARNING Failed to refresh audio devices: Host error"}));
  EXPECT_EQ(fake_audio::counts().initialize, 2);  // the retry's lease initialised afresh
  // Ends the recording that the retry started, so that the second half begins idle.
  recorder::force_reset();

  logs.clear();
  fake_audio::fail_initialize(1, "Insufficient memory");
  // Here the terminate works and the initialise fails, leaving the back-end down. The start below
  // succeeds only because it initialises the back-end again itself.
  recorder::_refresh_audio_devices();
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "WARNING Failed to refresh audio devices: Insufficient memory"});
  ASSERT_TRUE(recorder::start_recording(16000));
}

// Only errors of the audio library are retried and turned into a false return. Any other exception
// passes through start_recording, and leaves the recording flag set with no stream behind it, so
// the caller has to reckon with a recording that never gets a buffer.
TEST_F(Recorder, FailureNotFromTheAudioLibraryReachesTheCaller) {
  fake_audio::set_open_hook([] { throw std::runtime_error("out of handles"); });
  EXPECT_THROW(recorder::start_recording(16000), std::runtime_error);
  // Still counted as recording, with no stream: the stall test ends it.
  EXPECT_TRUE(recorder::is_recording());
  fake_audio::advance(5.5);
  EXPECT_TRUE(recorder::is_stalled());
  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  EXPECT_FALSE(wav_bytes);
  EXPECT_EQ(duration, 5.5);
  EXPECT_EQ(fake_audio::counts().open, 0);
}

// The error mark is sticky: unflagged buffers after the flagged one do not clear it, nor does the
// stop, only the next start.
TEST_F(Recorder, StatusFlagsMarkTheStreamUntilTheNextStart) {
  fake_audio::set_default_rate(16000);
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(fake_audio::deliver_buffers(1));
  EXPECT_FALSE(recorder::has_stream_error());
  ASSERT_TRUE(fake_audio::deliver_buffers(1, 1024, 0.1f, audio_io::INPUT_OVERFLOW));
  ASSERT_TRUE(fake_audio::deliver_buffers(2));
  EXPECT_TRUE(recorder::has_stream_error());
  ASSERT_TRUE(fake_audio::deliver_buffers(1, 1024, 0.1f,
                                          audio_io::INPUT_OVERFLOW | audio_io::INPUT_UNDERFLOW));
  // The names are joined in a fixed order, underflow first, whatever the order in which the flags
  // were combined.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "WARNING Audio stream error: input overflow",
                              "WARNING Audio stream error: input underflow, input overflow"}));
  fake_audio::advance(1.0);
  // The flagged buffers are kept: the stream keeps running.
  EXPECT_EQ(pcm(recorder::stop_recording(16000, 0.4).first).size(), 5u * 1024);
  EXPECT_TRUE(recorder::has_stream_error());
  ASSERT_TRUE(recorder::start_recording(16000));
  EXPECT_FALSE(recorder::has_stream_error());
}

// The limit is strict: at exactly 5.0 s the stream is not stalled, at 5.25 s it is. A buffer ends
// the stall and restarts the measurement from its own arrival, and an idle recorder is never
// stalled. Steps of a quarter second are exact in binary, so the comparison at the limit is not
// upset by rounding.
TEST_F(Recorder, StallIsMeasuredFromTheLastBufferOrTheStart) {
  fake_audio::set_default_rate(16000);
  EXPECT_FALSE(recorder::is_stalled());
  ASSERT_TRUE(recorder::start_recording(16000));
  fake_audio::advance(5.0);
  EXPECT_FALSE(recorder::is_stalled());  // not more than 5.0 s yet
  fake_audio::advance(0.25);
  EXPECT_TRUE(recorder::is_stalled());
  ASSERT_TRUE(fake_audio::deliver_buffers(1));
  EXPECT_FALSE(recorder::is_stalled());
  fake_audio::advance(5.25);
  EXPECT_TRUE(recorder::is_stalled());
  recorder::stop_recording(16000, 0.4);
  EXPECT_FALSE(recorder::is_stalled());
}

// The sound server dies during a locked dictation: the watchdog's stall
// check ends the recording there and what was recorded before the stall is
// transcribed at once, with the recorder's microphone WARNING (once); the
// lock goes with it, the tray is back to Ready when the run is done, and
// the next press records afresh.
TEST_F(Recorder, AStallEndsALockedRecordingAndTranscribesWhatItCaptured) {
  constexpr int KEY = 108;
  fake_audio::set_default_rate(16000);
  dispatcher::reset_lock_state();
  std::string console_out;
  console::set_capture(&console_out);
  std::deque<std::function<void()>> tasks;
  std::vector<std::size_t> sent;  // samples of each transcribed recording
  std::vector<std::string> pasted;
  wiring::Wiring w = wiring::default_wiring();
  // Work is queued, not run, so the test decides when the deferred tasks and the transcription
  // happen relative to the key events.
  w.spawn = [&](std::function<void()> task) { tasks.push_back(std::move(task)); };
  w.preconnect = nullptr;
  w.play = [](const std::string&, bool) {};
  w.build_prompt = [](const config::Json&) { return std::string(); };
  w.transcribe = [&](const std::string& wav, const services::Endpoint&, const std::string&,
                     const std::string&) {
    sent.push_back(pcm(wav).size());
    return std::string("hello there");
  };
  w.cleanup = [](const std::string& text, const services::Endpoint&, const std::string&) {
    return text;
  };
  w.is_remote_desktop_focused = [] { return false; };
  w.paste = [&](const std::string& text, bool) {
    pasted.push_back(text);
    return delivery::PasteResult::pasted();
  };
  config::Settings settings{sayvel::testing::test_settings()};
  // Each task is taken off the queue before it runs, because a running task may add more; the loop
  // goes on until those are done as well.
  auto run_tasks = [&] {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  };
  auto entries = dispatcher::_make_dispatch(settings, {KEY}, {KEY}, w, 0.0);
  entries.on_press(KEY);
  entries.on_release(KEY);
  // The second press comes while the release's deferred task is still queued, which turns the hold
  // into a lock. Emptying the queue between the two would test something else.
  entries.on_press(KEY);
  run_tasks();  // the cancelled release timer
  ASSERT_TRUE(dispatcher::is_recording_locked());
  ASSERT_TRUE(fake_audio::deliver_buffers(16));  // 1.0 s, then nothing
  // 7.0 s without a buffer is past the 5.0 s stall limit. The clock did not move before the
  // buffers, hence "0.0s into the recording", and 16 * 1024 samples at 16000 Hz are the 1.0 s in
  // the warning.
  fake_audio::advance(7.0);
  ASSERT_TRUE(recorder::is_stalled());

  watchdog::Options o;
  o.flavour = Platform::linux;
  o.on_lock_reset = dispatcher::reset_lock_state;
  o.is_locked_fn = dispatcher::is_recording_locked;
  o.on_timeout = dispatcher::timeout_callback(settings, w);
  watchdog::check_once(w, o);
  EXPECT_FALSE(dispatcher::is_recording_locked());
  EXPECT_EQ(fake_audio::counts().open_streams, 0);
  // The reset line belongs to a stall that captured nothing; here the audio is kept and
  // transcribed.
  EXPECT_FALSE(logs.contains("Recording reset (audio stalled) \u2014 mic may have disconnected"));
  run_tasks();                 // the run the watchdog started
  // A second check after the run must find no recording, or the warning and the transcription
  // counted below would come twice.
  watchdog::check_once(w, o);  // nothing left to end

  EXPECT_EQ(sent, std::vector<std::size_t>{16u * 1024});
  EXPECT_EQ(pasted, std::vector<std::string>{"hello there"});
  const std::string STOPPED =
      "WARNING Microphone stopped delivering audio 0.0s into the recording \u2014 only 1.0s of "
      "7.0s was recorded";
  const std::vector<std::string> lines = logs.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), STOPPED), 1) << ::testing::PrintToString(lines);
  EXPECT_NE(console_out.find("(microphone stopped \u2014 transcribing)\n"), std::string::npos)
      << console_out;
  EXPECT_EQ(tray_state::compute_state(Platform::linux, recorder::is_recording(),
                                      pipeline::is_transcribing()),
            tray_state::State::idle);

  entries.on_press(KEY);  // a new recording, not the end of a lock
  EXPECT_TRUE(recorder::is_recording());
  EXPECT_FALSE(dispatcher::is_recording_locked());
  run_tasks();
  // Still one: the last press opened a recording and did not send the earlier audio again.
  EXPECT_EQ(sent.size(), 1u);
  console::set_capture(nullptr);
}

// A stall before the first buffer drops the recording as a reset: nothing
// was captured to transcribe.
TEST_F(Recorder, AStallThatCapturedNothingIsAReset) {
  fake_audio::set_default_rate(16000);
  wiring::Wiring w = wiring::default_wiring();
  w.play = [](const std::string&, bool) {};
  int runs = 0;
  watchdog::Options o;
  o.flavour = Platform::windows;
  // Counts the transcriptions the watchdog asks for. None may come, since there is no audio to
  // send; the recording is dropped and the device list refreshed.
  o.on_timeout = [&](bool, recorder::RecordingId) { ++runs; };
  ASSERT_TRUE(recorder::start_recording(16000));
  fake_audio::advance(6.0);
  watchdog::check_once(w, o);
  EXPECT_EQ(runs, 0);
  EXPECT_FALSE(recorder::is_recording());
  EXPECT_TRUE(logs.contains("Recording reset (audio stalled)"));
  EXPECT_TRUE(logs.contains("Audio device list refreshed"));
}

// The program's watchdog measures a recording on the clock that stamped its
// start: a check that read another clock would time out a recording of a
// few seconds (seen as "Recording timeout after 1797878392s").
TEST_F(Recorder, TheWatchdogTimesARecordingOnTheRecordersClock) {
  fake_audio::set_default_rate(16000);
  wiring::Wiring w = wiring::default_wiring();
  w.play = [](const std::string&, bool) {};
  w.spawn = [](std::function<void()> task) { task(); };
  int timeouts = 0;
  watchdog::Options o;
  o.flavour = Platform::linux;
  o.on_timeout = [&](bool, recorder::RecordingId) { ++timeouts; };
  ASSERT_TRUE(recorder::start_recording(16000));
  // The checks fall at 2, 60 and 61 s: no time-out at exactly 60, one at 61. The buffer before
  // each check matters because the 58 s step would otherwise count as a stall, which the watchdog
  // ends in another way.
  for (double held : {2.0, 58.0, 1.0}) {  // 2, 60 and 61 s
    fake_audio::advance(held);
    ASSERT_TRUE(fake_audio::deliver_buffers(1));  // never stalled
    watchdog::check_once(w, o);
  }
  EXPECT_EQ(timeouts, 1);
  EXPECT_TRUE(logs.contains("Recording timeout after 61s (PTT) \u2014 transcribing"))
      << ::testing::PrintToString(logs.lines());
  recorder::stop_recording(16000, 0.4);
}

// A reset discards the frames but keeps the stream error mark and the start stamp readable
// afterwards. A second reset finds nothing to do and returns false, and a stop then gives the idle
// result.
TEST_F(Recorder, ForceResetDropsTheRecording) {
  fake_audio::set_default_rate(16000);
  fake_audio::fail_stop("Device disappeared");  // ignored without a line
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(fake_audio::deliver_buffers(4, 1024, 0.5f, audio_io::INPUT_OVERFLOW));
  fake_audio::advance(2.0);
  logs.clear();
  EXPECT_TRUE(recorder::force_reset());
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(recorder::is_recording());
  EXPECT_TRUE(recorder::has_stream_error());
  EXPECT_EQ(recorder::get_record_start(), 1000.0);
  EXPECT_EQ(fake_audio::counts().open_streams, 0);
  EXPECT_FALSE(recorder::force_reset());
  EXPECT_EQ(recorder::stop_recording(16000, 0.4),
            (std::pair<std::optional<std::string>, double>{}));

  // The dropped frames never reach the next recording.
  fake_audio::fail_stop("");
  ASSERT_TRUE(recorder::start_recording(16000));
  // The level differs from the 0.5 of the dropped buffers, so a leftover frame would show both in
  // the sample count and in the first sample.
  ASSERT_TRUE(fake_audio::deliver_buffers(1, 1024, 0.125f));
  fake_audio::advance(1.0);
  std::vector<std::int16_t> s = pcm(recorder::stop_recording(16000, 0.4).first);
  ASSERT_EQ(s.size(), 1024u);
  EXPECT_EQ(s[0], wav::to_pcm16(0.125f));
}

// The stream is closed after the frames are in hand, so an error from either stopping or closing
// costs one warning and no audio: both buffers, 2048 samples, are still returned.
TEST_F(Recorder, CloseFailureIsLoggedAndTheAudioStillDelivered) {
  fake_audio::set_default_rate(16000);
  const struct {
    const char* stop_error;
    const char* close_error;
  } cases[] = {{"Device disappeared", ""}, {"", "Bad stream pointer"}};
  for (auto& c : cases) {
    fake_audio::fail_stop(c.stop_error);
    fake_audio::fail_close(c.close_error);
    ASSERT_TRUE(recorder::start_recording(16000));
    ASSERT_TRUE(fake_audio::deliver_buffers(2));
    fake_audio::advance(1.0);
    logs.clear();
    EXPECT_EQ(pcm(recorder::stop_recording(16000, 0.4).first).size(), 2048u);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{std::string("WARNING Error closing audio stream: ") +
                                       (*c.stop_error ? c.stop_error : c.close_error)});
    EXPECT_EQ(fake_audio::counts().open_streams, 0);  // closed even after a failed stop
  }
}

TEST_F(Recorder, RefreshFromOutsideClosesTheStreamAndTheStallTestEndsIt) {
  ASSERT_TRUE(recorder::start_recording(16000));
  logs.clear();
  recorder::_refresh_audio_devices();
  EXPECT_EQ(logs.lines(), std::vector<std::string>{REFRESHED});
  auto c = fake_audio::counts();
  EXPECT_EQ(c.open_streams, 0);
  EXPECT_EQ(c.terminate, 1);
  EXPECT_TRUE(recorder::is_recording());
  EXPECT_FALSE(fake_audio::deliver_buffers(1));  // no more buffers
  fake_audio::advance(5.5);
  EXPECT_TRUE(recorder::is_stalled());
  EXPECT_TRUE(recorder::force_reset());
}

TEST_F(Recorder, TenMinutesAtFortyEightKilohertz) {
  ASSERT_TRUE(recorder::start_recording(16000));
  // 600 s at 48000 Hz are exactly 28125 buffers; the extra one makes the total indivisible by 3,
  // so the rounding up of the length is tested too.
  const std::size_t buffers = 48000 * 600 / 1024 + 1;  // 28126 buffers, 28801024 samples
  std::vector<float> block(1024, 0.25f);
  for (std::size_t i = 0; i < buffers; ++i)
    ASSERT_TRUE(fake_audio::invoke_callback(block.data(), block.size()));
  fake_audio::advance(600.0);
  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  ASSERT_TRUE(wav_bytes);
  EXPECT_EQ(duration, 600.0);
  // Integer form of rounding up a third: (28801024 + 2) / 3 is 9600342.
  const std::size_t n = (buffers * 1024 + 2) / 3;
  ASSERT_EQ(wav_bytes->size(), 44 + 2 * n);
  EXPECT_EQ(wav_bytes->substr(0, 44), wav::header(16000, n));
  auto p = wav::parse(*wav_bytes);
  EXPECT_NEAR(p->samples[n / 2], 8191, 2);
}

TEST_F(Recorder, ASnapshotIsWhatWasRecordedSoFarWhileTheRecordingGoesOn) {
  EXPECT_FALSE(recorder::snapshot_recording(16000, 0.4)) << "nothing recording";
  ASSERT_TRUE(recorder::start_recording(16000));
  ASSERT_TRUE(fake_audio::deliver_buffers(48, 1024, 0.25f));  // 49152 samples at 48 kHz
  fake_audio::advance(0.3);
  EXPECT_FALSE(recorder::snapshot_recording(16000, 0.4)) << "shorter than min_duration";
  fake_audio::advance(0.7);
  // Drops the native-rate line of the start, so that the check below sees only what the snapshot
  // writes.
  logs.clear();

  const std::vector<std::int16_t> so_far = pcm(recorder::snapshot_recording(16000, 0.4));
  EXPECT_EQ(so_far.size(), 16384u);
  EXPECT_TRUE(recorder::is_recording());
  EXPECT_TRUE(logs.lines().empty()) << "the stop's Resampling line is the stop's alone";

  ASSERT_TRUE(fake_audio::deliver_buffers(48, 1024, 0.5f));
  fake_audio::advance(1.0);
  auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
  const std::vector<std::int16_t> all = pcm(wav_bytes);
  // 96 buffers are 98304 samples, a third of which is 32768: the snapshot took no frames away from
  // the recording.
  ASSERT_EQ(all.size(), 32768u);
  // The snapshot holds the start of the recording; only its last samples,
  // where the resampling filter met the end, may differ.
  EXPECT_TRUE(std::equal(so_far.begin(), so_far.end() - 64, all.begin()));
  EXPECT_EQ(duration, 2.0);
}
