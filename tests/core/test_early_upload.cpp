// early_upload: with the double-tap lock on, the transcription starts at
// the release on what was recorded so far; the run at the end of the wait
// delivers it, and a second press within the wait calls it off and locks.
// Every spawned task waits in a queue, so the test decides the order;
// one case runs on real threads.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/audio/wav.h"
#include "core/dictation/dispatcher.h"
#include "core/services/stt_groq.h"
#include "support/fake_collaborators.h"

namespace sayvel {
namespace {

using testing::FakeWorld;
using Lines = std::vector<std::string>;

constexpr int K1 = 0xA5;

struct Early {
  explicit Early(bool lock_on = true) {
    dispatcher::reset_lock_state();
    auto s = testing::test_settings();
    s["early_upload"] = true;
    world.settings.replace(s);
    entries = dispatcher::_make_dispatch(
        world.settings, {K1}, lock_on ? std::set<int>{K1} : std::set<int>{}, world.wiring(), 0.0);
    entries.on_press(K1);
    entries.on_release(K1);
  }
  ~Early() { dispatcher::reset_lock_state(); }
  FakeWorld world;
  KeyHandlers entries;
};

const std::string EARLY_TASK_LINES[] = {
    "snapshot_recording 16000 0.400000", "build_prompt ",
    "transcribe SNAP#1 key=gsk_test lang=en prompt= [flag down]",
    "cleanup words of SNAP#1 key=gsk_test prompt="};

TEST(EarlyUpload, TheRunAtTheEndOfTheWaitDeliversWhatWasSentAtTheRelease) {
  Early e;
  ASSERT_EQ(e.world.pending(), 2u);  // the release timer, the early transcription
  e.world.clear_timeline();
  e.world.run_task(1);
  EXPECT_EQ(e.world.timeline(), Lines(std::begin(EARLY_TASK_LINES), std::end(EARLY_TASK_LINES)));

  e.world.clear_timeline();
  e.world.run_all();  // the timer fires, then its run
  // The same visible steps at the end of the wait, without a request of its own.
  EXPECT_EQ(e.world.timeline(),
            (Lines{"log:INFO Delayed release fired \u2014 starting transcription",
                   "stop_recording 16000 0.400000", "open:Transcribing (2.0s audio)...", "cue:stop",
                   "log:INFO Transcription result: 'words of SNAP#1'", "focus",
                   "paste words of SNAP#1 restore", "pasted words of SNAP#1",
                   "log:INFO Pasted 3 words to focused app", "line:>> words of SNAP#1"}));
  EXPECT_FALSE(e.world.recording());
}

TEST(EarlyUpload, ASecondPressWithinTheWaitCallsItOffAndLocks) {
  Early e;
  // The press comes while the early request is out.
  e.world.inside_transcribe = [&](const std::string& wav) {
    if (wav == "SNAP#1") e.entries.on_press(K1);
  };
  e.world.clear_timeline();
  e.world.run_task(1);
  e.world.run_all();  // the cancelled timer ends without a run
  EXPECT_EQ(e.world.entries("cleanup"), Lines{}) << "an abandoned transcript is not cleaned";
  EXPECT_EQ(e.world.count("log:INFO Lock recording STARTED (double-tap)"), 1u);
  EXPECT_TRUE(e.world.recording());

  // The locked recording ends; its run sends the whole recording.
  e.world.inside_transcribe = nullptr;
  e.entries.on_press(K1);
  e.world.run_all();
  EXPECT_EQ(e.world.entries("pasted"), Lines{"pasted words of WAV#1"});
  EXPECT_EQ(e.world.entries("log:ERROR"), Lines{});
  EXPECT_EQ(e.world.entries("log:WARNING"), Lines{});
}

TEST(EarlyUpload, AFailureOfTheEarlyRequestIsReportedAtTheEndOfTheWait) {
  Early e;
  e.world.transcript = [](const std::string& wav) -> std::string {
    throw stt_groq::ConnectionFailedError("refused " + wav);
  };
  e.world.run_task(1);
  EXPECT_EQ(e.world.entries("log:ERROR"), Lines{}) << "nothing is reported before the run";
  e.world.clear_timeline();
  e.world.run_all();
  const Lines expected = {"log:INFO Delayed release fired \u2014 starting transcription",
                          "stop_recording 16000 0.400000",
                          "open:Transcribing (2.0s audio)...",
                          "cue:stop",
                          "log:ERROR Can't reach Groq API \u2014 check your internet connection",
                          "line:ERROR: can't reach Groq API \u2014 check your internet",
                          "cue:error"};
  EXPECT_EQ(e.world.timeline(), expected);
}

TEST(EarlyUpload, AnEarlyTaskThatHasNotBegunWhenTheRunComesLeavesTheRunToTranscribe) {
  Early e;
  e.world.run_task(0);  // the timer fires first; its run is queued behind the early task
  e.world.run_task(1);  // the run
  EXPECT_EQ(e.world.entries("pasted"), Lines{"pasted words of WAV#1"});
  e.world.clear_timeline();
  e.world.run_all();  // the early task, too late: it does nothing
  EXPECT_EQ(e.world.timeline(), Lines{});
}

TEST(EarlyUpload, WithTheLockOffNothingChanges) {
  Early e(false);
  e.world.run_all();
  EXPECT_EQ(e.world.entries("snapshot_recording"), Lines{});
  EXPECT_EQ(e.world.entries("pasted"), Lines{"pasted words of WAV#1"});
}

TEST(EarlyUpload, OnRealThreadsTheRunWaitsForTheAnswerStillOnItsWay) {
  dispatcher::reset_lock_state();
  FakeWorld world(FakeWorld::Threads::threaded);
  auto s = testing::test_settings();
  s["early_upload"] = true;
  world.settings.replace(s);
  // The early answer is held until the run has begun waiting for it.
  std::mutex mutex;
  std::condition_variable cv;
  bool run_began = false;
  world.inside_transcribe = [&](const std::string&) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return run_began; });
  };
  auto entries = dispatcher::_make_dispatch(world.settings, {K1}, {K1}, world.wiring(), 0.05);
  entries.on_press(K1);
  entries.on_release(K1);
  ASSERT_TRUE(world.wait_for("cue:stop"));
  {
    std::lock_guard lock(mutex);
    run_began = true;
  }
  cv.notify_all();
  ASSERT_TRUE(world.wait_for("pasted words of SNAP#1"));
  world.join_all();
  EXPECT_EQ(world.entries("transcribe"),
            Lines{"transcribe SNAP#1 key=gsk_test lang=en prompt= [flag down]"});
  EXPECT_EQ(world.entries("pasted"), Lines{"pasted words of SNAP#1"});
  EXPECT_FALSE(pipeline::is_transcribing());
  dispatcher::reset_lock_state();
}

// The part recorded after the release, through the 0.4 s wait, is tested
// for speech on its own: a word in it sends the whole recording; a silent
// one (room noise just under the silence floor) keeps the early text.
// silence_guard is off, and the tail is tested all the same.
TEST(EarlyUpload, ATailThatHoldsAWordSendsTheWholeRecordingAndASilentOneDoesNot) {
  const int rate = 16000;
  auto tone = [&](std::size_t n, double amplitude) {
    std::vector<std::int16_t> s(n);
    std::uint32_t noise = 99;
    for (std::size_t i = 0; i < n; ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (double(noise >> 16) / 65536.0 - 0.5) * 2.0 * 0.0008 * 32767;
      s[i] = std::int16_t(amplitude * 32767 * std::sin(0.12 * double(i)) + hiss);
    }
    return s;
  };
  const std::vector<std::int16_t> said = tone(rate, 0.1);  // up to the release
  for (const bool word_in_tail : {true, false}) {
    SCOPED_TRACE(word_in_tail ? "a word after the release" : "silence after the release");
    dispatcher::reset_lock_state();
    FakeWorld world;
    auto s = testing::test_settings();
    s["early_upload"] = true;
    s["silence_guard"] = false;
    world.settings.replace(s);
    std::vector<std::int16_t> whole = said;
    const std::vector<std::int16_t> tail = tone(rate * 4 / 10, word_in_tail ? 0.05 : 0.0);
    whole.insert(whole.end(), tail.begin(), tail.end());
    const std::string snapshot = wav::build(said, rate), recording = wav::build(whole, rate);
    wiring::Wiring w = world.wiring();
    const auto stop = w.stop_recording;
    w.stop_recording = [stop, recording](int r, double min, recorder::RecordingId id) {
      auto out = stop(r, min, id);
      if (out.first) out.first = recording;
      return out;
    };
    const auto snap = w.snapshot_recording;
    w.snapshot_recording = [snap, snapshot](int r, double min) {
      auto out = snap(r, min);
      if (out) out = snapshot;
      return out;
    };
    world.transcript = [&](const std::string& wav) {
      return wav == recording ? std::string("all the words") : std::string("the words");
    };
    auto entries = dispatcher::_make_dispatch(world.settings, {K1}, {K1}, w, 0.0);
    entries.on_press(K1);
    entries.on_release(K1);
    world.run_task(1);  // the early transcription, at the release
    world.run_all();    // the timer and its run
    const std::string info = "log:INFO Speech after the release \u2014 sending the whole recording";
    EXPECT_EQ(world.count(info), word_in_tail ? 1u : 0u);
    EXPECT_EQ(world.entries("pasted"),
              Lines{word_in_tail ? "pasted all the words" : "pasted the words"});
    EXPECT_EQ(world.entries("transcribe").size(), word_in_tail ? 2u : 1u);
    EXPECT_EQ(world.entries("cleanup").size(), word_in_tail ? 2u : 1u)
        << "the early transcript was cleaned before the run came";
  }
  dispatcher::reset_lock_state();
}

}  // namespace
}  // namespace sayvel
