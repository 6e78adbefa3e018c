// The dispatcher, the pipeline and the watchdog on real threads with real
// timers: key events from several threads at once, overlapping runs, the
// serialised deliveries, and the watchdog acting while the dispatcher is
// locked or a release is pending. Time is controlled through the gap and
// the period; the only waits are guards against hangs.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/dictation/dispatcher.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/watchdog.h"
#include "core/dictation/wiring.h"
#include "core/linux/key_routing_x11.h"
#include "support/fake_collaborators.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using testing::FakeWorld;
using Lines = std::vector<std::string>;

constexpr int K1 = 0xA5;
constexpr int K2 = 0xA3;
const std::set<int> HOTKEYS{K1, K2};
const std::string FIRED = "log:INFO Delayed release fired \u2014 starting transcription";

// Two dictations whose runs overlap: the second recording starts once
// the first run has stopped its own; returns when both runs have ended.
void run_two_overlapping(FakeWorld& world) {
  auto w = world.wiring();
  ASSERT_TRUE(w.start_recording(16000));
  std::thread first([&] { pipeline::_stop_and_transcribe(world.settings, w); });
  ASSERT_TRUE(world.wait_for("stop_recording 16000 0.400000"));
  ASSERT_TRUE(w.start_recording(16000));
  std::thread second([&] { pipeline::_stop_and_transcribe(world.settings, w); });
  first.join();
  second.join();
}

std::size_t occurrences(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

struct Threaded : ::testing::Test {
  Threaded() { dispatcher::reset_lock_state(); }
  ~Threaded() override {
    world.join_all();
    dispatcher::reset_lock_state();
  }
  KeyHandlers make(double gap, bool lock_on = true) {
    return dispatcher::_make_dispatch(world.settings, HOTKEYS, lock_on ? HOTKEYS : std::set<int>{},
                                      world.wiring(), gap);
  }
  FakeWorld world{FakeWorld::Threads::threaded};
};

TEST_F(Threaded, KeyEventsFromSeveralThreadsDeliverEveryRecordingExactlyOnce) {
  auto entries = make(0.001);
  std::vector<std::thread> keyboards;
  for (int key : {K1, K2})
    keyboards.emplace_back([&, key] {
      for (int i = 0; i < 150; ++i) {
        entries.on_press(key);
        entries.on_release(key);
      }
    });
  keyboards.emplace_back([&] {
    for (int i = 0; i < 150; ++i) {
      std::thread(entries.break_lock).join();
      (void)dispatcher::is_recording_locked();
    }
  });
  for (auto& t : keyboards) t.join();
  world.join_all();

  // Settle: end a lock, then any recording still going.
  if (entries.break_lock()) world.join_all();
  if (world.recording()) pipeline::_stop_and_transcribe(world.settings, world.wiring());

  std::map<std::string, int> pasted;
  for (auto& e : world.entries("pasted ")) ++pasted[e];
  const int started = world.recordings_started();
  ASSERT_GT(started, 0);
  EXPECT_EQ(static_cast<int>(pasted.size()), started);
  for (auto& [entry, times] : pasted) EXPECT_EQ(times, 1) << entry;
  for (int n = 1; n <= started; ++n)
    EXPECT_EQ(pasted.count("pasted words of WAV#" + std::to_string(n)), 1u) << n;
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST_F(Threaded, TheFiringTimerAndASecondPressNeverBothWin) {
  // A press at the moment the gap ends either locks the recording (and the
  // timer stays silent) or loses to the timer (whose run stops it), never
  // both: a lock always has its recording.
  auto entries = make(0.0002);
  std::minstd_rand random(12345);
  std::uniform_int_distribution<int> pause_us(0, 600);
  int locked = 0;
  for (int i = 0; i < 300; ++i) {
    entries.on_press(K1);
    entries.on_release(K1);
    // Spread the second press around the end of the gap.
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(pause_us(random));
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    entries.on_press(K1);
    world.join_all();
    if (dispatcher::is_recording_locked()) {
      ++locked;
      EXPECT_TRUE(world.recording()) << "iteration " << i;
      dispatcher::reset_lock_state();
    }
    world.wiring().force_reset();
  }
  RecordProperty("locked", locked);
  RecordProperty("fired", static_cast<int>(world.count(FIRED)));
}

TEST_F(Threaded, OverlappingRunsGiveTheAudioToOne) {
  world.set_recording(true);
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i)
    runs.emplace_back([&] {
      start.wait();
      pipeline::_stop_and_transcribe(world.settings, world.wiring());
    });
  go.set_value();
  for (auto& t : runs) t.join();
  EXPECT_EQ(world.entries("transcribe ").size(), 1u);
  EXPECT_EQ(world.entries("pasted ").size(), 1u);
  EXPECT_EQ(occurrences(world.console_text(), "(too short, ignored)"), 1u);
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST_F(Threaded, TheFirstRunToFinishLowersTheFlag) {
  // The first run hears no speech once the second is at work; the second
  // waits inside its transcription until the first has ended.
  std::promise<void> release_second;
  std::shared_future<void> second_may_go = release_second.get_future().share();
  world.inside_transcribe = [&](const std::string& wav) {
    if (wav == "WAV#1") world.wait_for("transcribe WAV#2 key=gsk_test lang=en prompt= [flag up]");
    if (wav == "WAV#2") second_may_go.wait();
  };
  world.transcript = [](const std::string& wav) {
    return wav == "WAV#1" ? std::string() : "words of " + wav;
  };
  auto w = world.wiring();
  ASSERT_TRUE(w.start_recording(16000));
  std::thread first([&] { pipeline::_stop_and_transcribe(world.settings, w); });
  ASSERT_TRUE(world.wait_for("stop_recording 16000 0.400000"));
  ASSERT_TRUE(w.start_recording(16000));
  std::thread second([&] { pipeline::_stop_and_transcribe(world.settings, w); });

  first.join();
  EXPECT_EQ(world.count("log:INFO No speech detected \u2014 nothing to paste"), 1u);
  EXPECT_FALSE(pipeline::is_transcribing());  // one boolean, not a count

  release_second.set_value();
  second.join();
  EXPECT_EQ(world.count("pasted words of WAV#2"), 1u);
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST_F(Threaded, DeliveriesOfOverlappingRunsGoOneAtATimeInArrivalOrder) {
  // The second run reaches delivery while the first is inside its paste:
  // the first paste waits until the second run has its text, its last
  // step before its turn, and then gives it time to barge in.
  world.inside_transcribe = [&](const std::string& wav) {
    if (wav == "WAV#2") world.wait_for("paste words of WAV#1 restore");
  };
  world.inside_paste = [&](const std::string& text) {
    if (text != "words of WAV#1") return;
    world.wait_for("cleanup words of WAV#2 key=gsk_test prompt=");
    world.wait_for("paste words of WAV#2 restore", 1, std::chrono::milliseconds(300));
  };
  run_two_overlapping(world);

  Lines pastes;
  for (auto& e : world.timeline())
    if (e.rfind("paste", 0) == 0) pastes.push_back(e);
  EXPECT_EQ(pastes, (Lines{"paste words of WAV#1 restore", "pasted words of WAV#1",
                           "paste words of WAV#2 restore", "pasted words of WAV#2"}));
  std::string console = world.console_text();
  EXPECT_LT(console.find(">> words of WAV#1"), console.find(">> words of WAV#2"));
}

// Two dictations in a row whose first transcription is the slower one:
// the second run has its text first, yet the texts arrive in the order
// they were spoken; a first run that fails gives its turn up at once.
TEST_F(Threaded, TextsArriveInTheOrderTheyWereSpoken) {
  for (bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails ? "the first fails" : "both deliver");
    world.clear_timeline();
    world.inside_transcribe = [&, first_fails](const std::string& wav) {
      if (wav != "WAV#1" && wav != "WAV#3") return;
      // The second run has its text.
      world.wait_for(std::string("cleanup words of ") + (wav == "WAV#1" ? "WAV#2" : "WAV#4") +
                     " key=gsk_test prompt=");
      if (first_fails) throw std::runtime_error("service gone");
      // Room for the second run to barge in, as it did.
      world.wait_for("paste words of WAV#2 restore", 1, std::chrono::milliseconds(300));
    };
    auto entries = make(0.05, false);
    entries.on_press(K1);
    entries.on_release(K1);
    ASSERT_TRUE(world.wait_for("stop_recording 16000 0.400000"));
    entries.on_press(K2);
    entries.on_release(K2);
    world.join_all();

    Lines pastes = world.entries("pasted ");
    if (first_fails) {
      EXPECT_EQ(pastes, Lines{"pasted words of WAV#4"});
      EXPECT_EQ(world.count("cue:error"), 1u);
    } else {
      EXPECT_EQ(pastes, (Lines{"pasted words of WAV#1", "pasted words of WAV#2"}));
    }
  }
}

TEST_F(Threaded, DoubleTapThenAnyKeyOrHotkeyEndsTheLock) {
  auto entries = make(30.0);  // only a cancelled timer can end before the test does
  entries.on_press(K1);
  entries.on_release(K1);
  entries.on_press(K1);
  EXPECT_TRUE(dispatcher::is_recording_locked());
  bool ended = false;
  std::thread([&] { ended = entries.break_lock(); }).join();
  EXPECT_TRUE(ended);
  world.join_all();
  EXPECT_EQ(world.count("pasted words of WAV#1"), 1u);

  entries.on_press(K2);
  entries.on_release(K2);
  entries.on_press(K1);
  EXPECT_TRUE(dispatcher::is_recording_locked());
  entries.on_press(K2);  // a hotkey press ends it too
  world.join_all();
  EXPECT_FALSE(dispatcher::is_recording_locked());
  EXPECT_EQ(world.count("pasted words of WAV#2"), 1u);
  EXPECT_EQ(world.count(FIRED), 0u);
}

// With an AltGr hotkey, the press that ends a lock and a character typed
// with it arrive together (0 ms apart) through the X11 key routing: the
// character cancels the press's recording, and the press has just started
// the run that ends the locked one. The run took its recording at the
// press, so the cancel finds nothing of its own to drop: every locked
// dictation is delivered.
TEST_F(Threaded, ACharacterTypedWithTheLockEndingAltGrPressLosesNoDictation) {
  constexpr int CHARACTER = 38;
  constexpr int DICTATIONS = 40;
  auto entries = make(30.0);  // only a cancelled timer ends before the test
  key_routing::start(HOTKEYS, entries, {K1});
  for (int i = 0; i < DICTATIONS; ++i) {
    key_routing::on_key_event(K1, true);
    key_routing::on_key_event(K1, false);
    key_routing::on_key_event(K1, true);  // the double tap: locked
    key_routing::on_key_event(K1, false);
    ASSERT_TRUE(dispatcher::is_recording_locked()) << i;
    key_routing::on_key_event(K1, true);  // ends the lock
    key_routing::on_key_event(CHARACTER, true);
    key_routing::on_key_event(CHARACTER, false);
    key_routing::on_key_event(K1, false);
    world.join_all();
  }
  key_routing::start({}, {});
  const std::size_t delivered = world.entries("pasted ").size();
  RecordProperty("delivered", static_cast<int>(delivered));
  EXPECT_EQ(delivered, static_cast<std::size_t>(DICTATIONS));
  EXPECT_EQ(occurrences(world.console_text(), "(cancelled)"), 0u);
  EXPECT_FALSE(world.recording());
}

// A run asks which window has the focus only when its delivery turn has
// come: the first run's delivery takes its time (here: until the second
// run has its text, and a while more), and meanwhile the user has gone to
// a remote desktop, so the second text goes to the remote receiver.
TEST_F(Threaded, ARunIsRoutedByTheWindowFocusedWhenItsTurnComes) {
  auto s = testing::test_settings();
  s["remote_url"] = "http://127.0.0.1:9/receive";
  world.settings.replace(s);
  world.inside_paste = [&](const std::string& text) {
    if (text != "words of WAV#1") return;
    world.wait_for("cleanup words of WAV#2 key=gsk_test prompt=");
    // Room for a focus test made before the turn to show itself.
    world.wait_for("focus", 2, std::chrono::milliseconds(300));
    world.set_remote_focused(true);
  };
  run_two_overlapping(world);
  EXPECT_EQ(world.entries("paste "), Lines{"paste words of WAV#1 restore"});
  EXPECT_EQ(world.entries("send_remote "),
            Lines{"send_remote words of WAV#2 url=http://127.0.0.1:9/receive key="});
}

TEST_F(Threaded, TwoHotkeysReleasedWithinTheGapFireTwice) {
  auto entries = make(0.05);
  entries.on_press(K1);
  entries.on_press(K2);  // busy: no cue, no line
  entries.on_release(K1);
  entries.on_release(K2);
  world.join_all();
  EXPECT_EQ(world.count(FIRED), 2u);
  EXPECT_EQ(world.entries("pasted ").size(), 1u);
  std::string console = world.console_text();
  EXPECT_EQ(occurrences(console, "(too short, ignored)"), 1u);
  EXPECT_EQ(occurrences(console, "Recording..."), 1u);
  EXPECT_EQ(world.count("cue:start"), 1u);
}

TEST_F(Threaded, AWatchdogTimeOutEndsALockedRecordingAndDeliversIt) {
  testing::LogCapture logs;
  auto w = world.wiring();
  auto entries = make(30.0);
  entries.on_press(K1);
  entries.on_release(K1);
  entries.on_press(K1);
  ASSERT_TRUE(dispatcher::is_recording_locked());

  watchdog::Options o;
  o.flavour = Platform::windows;
  o.period = 0.01;
  o.on_lock_reset = dispatcher::reset_lock_state;
  o.is_locked_fn = dispatcher::is_recording_locked;
  o.on_timeout = dispatcher::timeout_callback(world.settings, w);
  {
    auto running = watchdog::start_watchdog(w, o);
    world.set_clock(world.clock + 301);
    ASSERT_TRUE(world.wait_for("pasted words of WAV#1"));
  }
  world.join_all();
  EXPECT_TRUE(logs.contains("Recording timeout after 301s (locked) \u2014 transcribing"));
  EXPECT_FALSE(dispatcher::is_recording_locked());
  EXPECT_FALSE(entries.break_lock());  // no lock left for another key to end

  entries.on_press(K1);  // a fresh push-to-talk recording
  EXPECT_EQ(world.recordings_started(), 2);
  EXPECT_FALSE(dispatcher::is_recording_locked());
  EXPECT_NE(world.console_text().find("(recording timed out [locked] \u2014 transcribing)"),
            std::string::npos);
}

// A release timer still pending when the watchdog acts: the time-out or
// the stall delivers the recording, and the timer then fires on nothing.
TEST(ThreadedWatchdog, APendingReleaseTimerAfterAStallOrATimeOut) {
  for (bool stall : {true, false}) {
    SCOPED_TRACE(stall ? "stall" : "time-out");
    dispatcher::reset_lock_state();
    FakeWorld world(FakeWorld::Threads::threaded);
    auto w = world.wiring();
    auto entries = dispatcher::_make_dispatch(world.settings, HOTKEYS, HOTKEYS, w, 0.0);
    entries.on_press(K1);
    world.hold_spawns(true);
    entries.on_release(K1);  // the timer waits in the queue
    watchdog::Options o;
    o.period = 0.01;
    o.on_lock_reset = dispatcher::reset_lock_state;
    o.is_locked_fn = dispatcher::is_recording_locked;
    o.on_timeout = dispatcher::timeout_callback(world.settings, w);
    // The watchdog's own time-out thread is not held.
    auto watchdog_wiring = w;
    watchdog_wiring.spawn = [&world](std::function<void()> task) { world.spawn_now(task); };
    if (stall)
      world.set_stalled(true);
    else
      world.set_clock(world.clock + 61);
    {
      auto running = watchdog::start_watchdog(watchdog_wiring, o);
      ASSERT_TRUE(world.wait_for("pasted words of WAV#1"));
    }
    world.set_stalled(false);
    world.hold_spawns(false);
    world.release_held();
    world.join_all();
    EXPECT_EQ(world.count(FIRED), 1u);
    EXPECT_EQ(world.entries("pasted ").size(), 1u);
    std::string console = world.console_text();
    auto acted = console.find(stall ? "(microphone stopped \u2014 transcribing)"
                                    : "(recording timed out [PTT]");
    ASSERT_NE(acted, std::string::npos);
    EXPECT_NE(console.find(">> words of WAV#1", acted), std::string::npos);
    EXPECT_NE(console.find("(too short, ignored)", acted), std::string::npos);
  }
}

}  // namespace
}  // namespace sayvel
