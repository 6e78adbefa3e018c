// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/audio/audio_io.h"
#include "core/audio/recorder.h"
#include "core/audio/wav.h"
#include "fake/fake_audio.h"
#include "support/fake_audio_test.h"
#include "support/log_capture.h"

using namespace sayvel;
using namespace std::chrono_literals;

namespace {

// A one-way gate: threads wait at it until the test opens it; the test can
// wait until someone has arrived.
class Gate {
 public:
  void arrive_and_wait() {
    std::unique_lock lock(m_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, 20s, [&] { return open_; });
  }
  bool wait_arrived() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return arrived_ > 0; });
  }
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool open_ = false;
};

class RecorderRaces : public sayvel::testing::FakeAudioTest {
 protected:
};

// A call made on another thread must still be waiting (it is blocked on
// the recorder's mutex); it can only pass this check wrongly, never fail it.
template <class T>
void expect_still_waiting(std::future<T>& f) {
  EXPECT_EQ(f.wait_for(50ms), std::future_status::timeout);
}

}  // namespace

TEST_F(RecorderRaces, StopOrResetDuringAnOpeningStartWaitsAndClosesWhatItOpened) {
  for (bool reset : {false, true}) {
    fake_audio::install();
    Gate gate;
    fake_audio::set_open_hook([&] { gate.arrive_and_wait(); });
    auto start = std::async(std::launch::async, [] { return recorder::start_recording(16000); });
    ASSERT_TRUE(gate.wait_arrived());
    EXPECT_TRUE(recorder::is_recording());  // Opening: the queries do not block
    fake_audio::advance(1.0);
    auto stop = std::async(std::launch::async, [reset] {
      if (reset) return recorder::force_reset() ? 1.0 : -1.0;
      auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
      return wav_bytes ? -1.0 : duration;
    });
    expect_still_waiting(stop);
    EXPECT_EQ(fake_audio::counts().close, 0);
    gate.open();
    EXPECT_TRUE(start.get());
    EXPECT_EQ(stop.get(), 1.0);  // a reset that found a recording / a stop of 1 s without audio
    auto c = fake_audio::counts();
    EXPECT_EQ(c.open, 1);
    EXPECT_EQ(c.close, 1);
    EXPECT_FALSE(recorder::is_recording());
    for (auto& v : c.violations) ADD_FAILURE() << v;
  }
}

TEST_F(RecorderRaces, TwoStopsAtOnceGiveTheAudioToOneOfThem) {
  fake_audio::set_default_rate(16000);
  for (int round = 0; round < 20; ++round) {
    ASSERT_TRUE(recorder::start_recording(16000));
    ASSERT_TRUE(fake_audio::deliver_buffers(4));
    fake_audio::advance(1.0);
    std::atomic<bool> go{false};
    std::vector<std::future<std::pair<std::optional<std::string>, double>>> stops;
    for (int i = 0; i < 4; ++i)
      stops.push_back(std::async(std::launch::async, [&go] {
        while (!go) std::this_thread::yield();
        return recorder::stop_recording(16000, 0.4);
      }));
    go = true;
    int with_audio = 0, refused = 0;
    for (auto& f : stops) {
      auto [wav_bytes, duration] = f.get();
      if (wav_bytes) {
        ++with_audio;
        EXPECT_EQ(wav_bytes->size(), 44u + 2 * 4096);
        EXPECT_EQ(duration, 1.0);
      } else if (duration == 0.0) {
        ++refused;
      }
    }
    EXPECT_EQ(with_audio, 1);
    EXPECT_EQ(refused, 3);
  }
  EXPECT_EQ(fake_audio::counts().close, 20);
}

// A run that takes its recording and a cancel that names it, at once: one
// of them has it. Either the take came first and the stop delivers the
// audio while the cancel drops nothing, or the cancel came first and the
// run finds nothing. An id names one recording only: a late call for the
// last one never touches the next.
TEST_F(RecorderRaces, ATakeAndACancelAtOnceGiveTheRecordingToOneOfThem) {
  fake_audio::set_default_rate(16000);
  int taken = 0, cancelled = 0;
  recorder::RecordingId last = recorder::NO_RECORDING;
  for (int round = 0; round < 200; ++round) {
    const recorder::RecordingId id = recorder::start_recording(16000);
    ASSERT_NE(id, recorder::NO_RECORDING);
    ASSERT_NE(id, last);
    EXPECT_FALSE(recorder::cancel_recording(last));
    EXPECT_FALSE(recorder::stop_recording(16000, 0.4, last).first);
    EXPECT_EQ(recorder::current_recording(), id);
    ASSERT_TRUE(fake_audio::deliver_buffers(4));
    fake_audio::advance(1.0);
    std::atomic<bool> go{false};
    auto run = std::async(std::launch::async, [&go, id] {
      while (!go) std::this_thread::yield();
      bool took = recorder::take_recording(id);
      return std::make_pair(took, recorder::stop_recording(16000, 0.4, id).first.has_value());
    });
    auto cancel = std::async(std::launch::async, [&go, id] {
      while (!go) std::this_thread::yield();
      return recorder::cancel_recording(id);
    });
    go = true;
    auto [took, delivered] = run.get();
    bool dropped = cancel.get();
    EXPECT_NE(took, dropped) << round;
    EXPECT_EQ(delivered, took) << round;
    EXPECT_FALSE(recorder::is_recording());
    taken += took;
    cancelled += dropped;
    last = id;
  }
  RecordProperty("taken", taken);
  RecordProperty("cancelled", cancelled);
}

TEST_F(RecorderRaces, ResetDuringARefreshWaitsAndClosesNothingTwice) {
  ASSERT_TRUE(recorder::start_recording(16000));
  Gate gate;
  fake_audio::set_terminate_hook([&] { gate.arrive_and_wait(); });
  auto refresh = std::async(std::launch::async, [] { recorder::_refresh_audio_devices(); });
  ASSERT_TRUE(gate.wait_arrived());  // stream closed, library being terminated
  auto reset = std::async(std::launch::async, [] { return recorder::force_reset(); });
  auto start = std::async(std::launch::async, [] { return recorder::start_recording(16000); });
  expect_still_waiting(reset);
  EXPECT_TRUE(recorder::is_recording());
  gate.open();
  refresh.get();
  bool reset_result = reset.get();
  bool start_result = start.get();
  // Whichever got the mutex first, the reset found the recording on; the
  // start either came after it (and runs) or before it (and was refused).
  EXPECT_TRUE(reset_result);
  EXPECT_EQ(start_result, recorder::is_recording());
  auto c = fake_audio::counts();
  EXPECT_EQ(c.close, 1);
  EXPECT_EQ(c.terminate, 1);
}

TEST_F(RecorderRaces, RefreshWaitsForAStreamThatIsStillPlaying) {
  sayvel::testing::LogCapture logs;
  auto cue = std::make_unique<audio_io::Lease>();  // as a cue's playback holds it
  auto refresh = std::async(std::launch::async, [] { recorder::_refresh_audio_devices(); });
  expect_still_waiting(refresh);
  EXPECT_EQ(fake_audio::counts().terminate, 0);
  // Released on another thread than the one that took it, as a capture
  // stream's lease is.
  std::thread([&] { cue.reset(); }).join();
  refresh.get();
  EXPECT_EQ(fake_audio::counts().terminate, 1);
  EXPECT_TRUE(logs.contains("Audio device list refreshed"));
  // New leases wait for a refresh that is waiting, so cues cannot starve it.
  Gate gate;
  fake_audio::set_terminate_hook([&] { gate.arrive_and_wait(); });
  auto second = std::async(std::launch::async, [] { audio_io::refresh(); });
  ASSERT_TRUE(gate.wait_arrived());
  auto probe = std::async(std::launch::async, [] { return audio_io::probe_default_input(); });
  expect_still_waiting(probe);
  gate.open();
  second.get();
  EXPECT_TRUE(probe.get());
}

TEST_F(RecorderRaces, CallbackQueriesAndStopsRunTogether) {
  fake_audio::set_default_rate(16000);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    while (!done) fake_audio::deliver_buffers(1, 1024, 0.1f, 0);
  });
  std::thread watcher([&] {
    while (!done) {
      recorder::is_recording();
      recorder::is_stalled();
      recorder::has_stream_error();
      recorder::get_record_start();
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(recorder::start_recording(16000));
    fake_audio::advance(1.0);
    auto [wav_bytes, duration] = recorder::stop_recording(16000, 0.4);
    if (wav_bytes) {
      auto p = wav::parse(*wav_bytes);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->samples.size() % 1024, 0u);
    }
    if (i % 50 == 0) recorder::_refresh_audio_devices();
  }
  done = true;
  feeder.join();
  watcher.join();
}
