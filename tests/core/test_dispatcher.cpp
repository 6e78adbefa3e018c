// The dispatcher's state table, row by row, with every spawned thread held
// in a queue so the test decides when timers fire and runs begin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dictation/dispatcher.h"
#include "core/services/services.h"
#include "support/fake_collaborators.h"

namespace sayvel {
namespace {

using testing::FakeWorld;
using Lines = std::vector<std::string>;

constexpr int K1 = 0xA5;     // primary hotkey
constexpr int K2 = 0xA3;     // secondary hotkey
constexpr int OTHER = 0x41;  // not a hotkey

const std::string FIRED = "log:INFO Delayed release fired \u2014 starting transcription";
const std::string LOCK_STARTED = "log:INFO Lock recording STARTED (double-tap)";

Lines start_ok() {
  return {"start_recording 16000", "cue:start", "open:Recording..."};
}

Lines too_short() {
  return {"stop_recording 16000 0.400000", "line:(too short, ignored)"};
}

// A whole successful run on recording number `n`.
Lines delivered(int n) {
  std::string wav = "WAV#" + std::to_string(n);
  std::string text = "words of " + wav;
  return {"stop_recording 16000 0.400000",
          "open:Transcribing (2.0s audio)...",
          "cue:stop",
          "build_prompt ",
          "transcribe " + wav + " key=gsk_test lang=en prompt= [flag up]",
          "log:INFO Transcription result: '" + text + "'",
          "cleanup " + text + " key=gsk_test prompt=",
          "focus",
          "paste " + text + " restore",
          "pasted " + text,
          "log:INFO Pasted 3 words to focused app",
          "line:>> " + text};
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

enum class State { idle, recording, pending, locked };

struct Fixture {
  explicit Fixture(bool lock_on = true) {
    dispatcher::reset_lock_state();
    std::set<int> hotkeys{K1, K2};
    entries = dispatcher::_make_dispatch(world.settings, hotkeys,
                                         lock_on ? hotkeys : std::set<int>{}, world.wiring(), 0.0);
  }
  ~Fixture() { dispatcher::reset_lock_state(); }

  // Brings the dispatcher into `state` by ordinary key events.
  void enter(State state) {
    if (state != State::idle) entries.on_press(K1);
    if (state == State::pending || state == State::locked) entries.on_release(K1);
    if (state == State::locked) entries.on_press(K1);
    world.clear_timeline();
  }

  FakeWorld world;
  KeyHandlers entries;
};

struct Row {
  const char* name;
  State from;
  bool mic_ok;
  std::function<void(KeyHandlers&)> event;
  std::size_t spawned;  // tasks started by the event itself
  Lines effects;        // the event's effects, then those of every task it started
  bool locked_after;
  bool recording_after;
};

TEST(DispatcherTable, EveryTransitionWithTheLockOn) {
  auto press = [](int k) { return [k](KeyHandlers& e) { e.on_press(k); }; };
  auto release = [](int k) { return [k](KeyHandlers& e) { e.on_release(k); }; };
  auto other = [](KeyHandlers& e) { e.break_lock(); };
  const std::string MIC_LINES[] = {"start_recording 16000", "cue:error", "line:(mic unavailable)",
                                   "alert:no_mic"};

  const Row rows[] = {
      {"idle, press", State::idle, true, press(K1), 0, start_ok(), false, true},
      {"idle, press, no microphone", State::idle, false, press(K1), 1,
       Lines(std::begin(MIC_LINES), std::end(MIC_LINES)), false, false},
      {"idle, release", State::idle, true, release(K1), 1, Lines{FIRED} + too_short(), false,
       false},
      {"idle, other key", State::idle, true, other, 0, {}, false, false},
      {"recording, press the same hotkey",
       State::recording,
       true,
       press(K1),
       0,
       {"start_recording 16000"},
       false,
       true},
      {"recording, press the other hotkey",
       State::recording,
       true,
       press(K2),
       0,
       {"start_recording 16000"},
       false,
       true},
      {"recording, release", State::recording, true, release(K1), 1, Lines{FIRED} + delivered(1),
       false, false},
      {"recording, other key", State::recording, true, other, 0, {}, false, true},
      {"release pending, press the same hotkey",
       State::pending,
       true,
       press(K1),
       0,
       {LOCK_STARTED, "cue:lock", "open:Recording (locked)..."},
       true,
       true},
      {"release pending, press the other hotkey",
       State::pending,
       true,
       press(K2),
       0,
       {LOCK_STARTED, "cue:lock", "open:Recording (locked)..."},
       true,
       true},
      {"release pending, release the other hotkey", State::pending, true, release(K2), 1,
       Lines{FIRED, FIRED} + delivered(1) + too_short(), false, false},
      {"release pending, other key", State::pending, true, other, 0, Lines{FIRED} + delivered(1),
       false, false},
      {"locked, press", State::locked, true, press(K2), 1,
       Lines{"log:INFO Lock recording STOPPED (hotkey press)"} + delivered(1), false, false},
      {"locked, release", State::locked, true, release(K1), 0, {}, true, true},
      {"locked, other key", State::locked, true, other, 1,
       Lines{"log:INFO Lock recording STOPPED (any-key break)"} + delivered(1), false, false},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    f.enter(row.from);
    std::size_t before = f.world.pending();
    f.world.mic_ok = row.mic_ok;
    row.event(f.entries);
    EXPECT_EQ(f.world.pending() - before, row.spawned);
    f.world.run_all();
    EXPECT_EQ(f.world.timeline(), row.effects);
    EXPECT_EQ(dispatcher::is_recording_locked(), row.locked_after);
    EXPECT_EQ(f.world.recording(), row.recording_after);
  }
}

TEST(DispatcherTable, ReleasePendingTimerFires) {
  Fixture f;
  f.enter(State::pending);
  ASSERT_EQ(f.world.pending(), 1u);
  f.world.run_task();  // the timer
  EXPECT_EQ(f.world.timeline(), Lines{FIRED});
  f.world.run_all();  // its pipeline run
  EXPECT_EQ(f.world.timeline(), Lines{FIRED} + delivered(1));
  // The slot is empty again: the next press starts a recording.
  f.world.clear_timeline();
  f.entries.on_press(K1);
  EXPECT_EQ(f.world.timeline(), start_ok());
}

TEST(Dispatcher, BreakLockAnswersWhetherItEndedALockedRecording) {
  Fixture f;
  EXPECT_FALSE(f.entries.break_lock());
  f.enter(State::locked);
  EXPECT_TRUE(f.entries.break_lock());
  EXPECT_FALSE(f.entries.break_lock());
}

TEST(Dispatcher, KeysOutsideTheHotkeySetAreIgnored) {
  Fixture f;
  f.entries.on_press(OTHER);
  f.entries.on_release(OTHER);
  EXPECT_EQ(f.world.pending(), 0u);
  EXPECT_TRUE(f.world.timeline().empty());
}

TEST(Dispatcher, CuesFollowTheSoundSettingAtEachUse) {
  Fixture f;
  f.world.settings.replace([] {
    auto s = testing::test_settings();
    s["sound_on"] = false;
    s["sample_rate"] = 22050;
    return s;
  }());
  f.entries.on_press(K1);
  EXPECT_EQ(f.world.timeline(),
            (Lines{"start_recording 22050", "cue:start (muted)", "open:Recording..."}));
}

const Lines CANCELLED{"cancel_recording", "log:INFO Recording cancelled", "line:(cancelled)"};

// The AltGr chord: the press's recording is dropped without a run or a
// cue, its open status line is closed, and a release still pending is
// forgotten, so the next tap starts a recording of its own instead of
// locking.
TEST(Dispatcher, CancelDropsTheRecordingWithoutARunAndForgetsAPendingRelease) {
  for (State state : {State::recording, State::pending}) {
    Fixture f;
    f.enter(state);
    f.entries.cancel(K1);
    EXPECT_EQ(f.world.timeline(), CANCELLED);
    EXPECT_FALSE(f.world.recording());
    f.world.run_all();  // a cancelled timer does nothing
    EXPECT_EQ(f.world.count(FIRED), 0u);
    f.world.clear_timeline();
    f.entries.on_press(K1);
    EXPECT_FALSE(dispatcher::is_recording_locked());
    EXPECT_EQ(f.world.timeline(), start_ok());
  }
}

// A cancel drops only what the key's own press started or locked on. After
// the press that locked, the recording and its lock go together (no lock
// over nothing); after the press that ended a lock, whose run has taken
// the recording, and after a press the recorder refused, nothing is
// dropped.
TEST(Dispatcher, ACancelDropsWhatItsOwnPressStartedOrLockedAndNothingElse) {
  struct Case {
    const char* name;
    std::function<void(KeyHandlers&)> press;  // after the dispatcher is locked
    int cancelled;                            // the key whose cancel comes
    Lines effects;                            // the cancel's, then its tasks'
    bool recording_after;
  };
  const Lines ended_and_delivered =
      Lines{"log:INFO Lock recording STOPPED (hotkey press)"} + delivered(1);
  const Case cases[] = {
      {"right after the locking press", [](KeyHandlers&) {}, K1, CANCELLED, false},
      {"after the press that ended the lock, the same key",
       [](KeyHandlers& e) {
         e.on_release(K1);
         e.on_press(K1);
       },
       K1, ended_and_delivered, false},
      {"after the press that ended the lock, the other key", [](KeyHandlers& e) { e.on_press(K2); },
       K2, ended_and_delivered, false},
      {"the other hotkey while recording: refused, so it owns nothing",
       [](KeyHandlers& e) {
         e.break_lock();  // ends the lock; its run is held in the queue
         e.on_press(K2);
       },
       K2,
       Lines{"log:INFO Lock recording STOPPED (any-key break)", "start_recording 16000"} +
           delivered(1),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.enter(State::locked);
    c.press(f.entries);
    f.entries.cancel(c.cancelled);
    EXPECT_FALSE(dispatcher::is_recording_locked());
    f.world.run_all();
    EXPECT_EQ(f.world.timeline(), c.effects);
    EXPECT_EQ(f.world.recording(), c.recording_after);
    f.world.clear_timeline();
    f.entries.on_press(K1);  // a fresh recording, not the end of a lock
    EXPECT_EQ(f.world.timeline(), start_ok());
  }
}

TEST(Dispatcher, WithTheLockOffEveryReleaseRunsAtOnceAndADoubleTapMakesTwoRecordings) {
  Fixture f(false);
  f.entries.on_press(K1);
  f.entries.on_release(K1);
  ASSERT_EQ(f.world.pending(), 1u);  // the run itself, no timer
  f.world.run_all();
  f.entries.on_press(K1);  // the quick second tap: a recording of its own
  f.entries.on_release(K1);
  f.world.duration = 0.2;
  f.world.run_all();
  EXPECT_EQ(f.world.timeline(), start_ok() + delivered(1) + start_ok() + too_short());
  EXPECT_EQ(f.world.count("cue:lock"), 0u);
  EXPECT_EQ(f.world.count(FIRED), 0u);
  EXPECT_FALSE(dispatcher::is_recording_locked());
}

TEST(Dispatcher, TwoReleasesThenAPressBetweenTheFiringsStartsANewRecording) {
  Fixture f;
  f.entries.on_press(K1);
  f.entries.on_press(K2);    // refused: busy
  f.entries.on_release(K1);  // timer A
  f.entries.on_release(K2);  // timer B replaces A in the slot; A is not cancelled
  ASSERT_EQ(f.world.pending(), 2u);
  f.world.run_task();   // A fires and empties the slot (B included)
  f.world.run_task(1);  // A's run (queued behind B) takes the first recording
  f.world.clear_timeline();

  f.entries.on_press(K1);  // no timer in the slot: a new recording, not the lock
  EXPECT_FALSE(dispatcher::is_recording_locked());
  EXPECT_EQ(f.world.timeline(), start_ok());
  f.world.clear_timeline();

  f.world.run_all();  // B fires and its run stops the new recording
  EXPECT_EQ(f.world.timeline(), Lines{FIRED} + delivered(2));
}

TEST(Dispatcher, PressReleasePressWithTheOtherHotkeyLocks) {
  Fixture f;
  f.entries.on_press(K1);
  f.entries.on_release(K1);
  f.entries.on_press(K2);
  EXPECT_TRUE(dispatcher::is_recording_locked());
  EXPECT_EQ(f.world.recordings_started(), 1);
  f.world.run_all();  // the cancelled timer does nothing
  EXPECT_EQ(f.world.count(FIRED), 0u);
  EXPECT_TRUE(f.world.recording());
}

TEST(Dispatcher, ThePressThatEndsALockIsFollowedByItsOwnReleaseAndCanRelockNothing) {
  Fixture f;
  f.enter(State::locked);
  f.entries.on_press(K1);  // ends the lock
  f.world.run_all();       // its run delivers the recording
  f.world.clear_timeline();
  f.entries.on_release(K1);  // a timer over nothing
  f.entries.on_press(K1);    // within the gap: the lock again, nothing recording
  EXPECT_TRUE(dispatcher::is_recording_locked());
  EXPECT_FALSE(f.world.recording());
  f.world.run_all();
  EXPECT_EQ(f.world.timeline(), (Lines{LOCK_STARTED, "cue:lock", "open:Recording (locked)..."}));
  f.world.clear_timeline();
  EXPECT_TRUE(f.entries.break_lock());
  f.world.run_all();
  EXPECT_EQ(f.world.timeline(),
            Lines{"log:INFO Lock recording STOPPED (any-key break)"} + too_short());
}

TEST(Dispatcher, NoMicrophoneThenADoubleTapLocksWithNothingRecording) {
  Fixture f;
  f.world.mic_ok = false;
  f.entries.on_press(K1);
  f.entries.on_release(K1);
  f.entries.on_press(K1);
  f.world.run_all();
  EXPECT_EQ(f.world.timeline(),
            (Lines{"start_recording 16000", "cue:error", "line:(mic unavailable)", LOCK_STARTED,
                   "cue:lock", "open:Recording (locked)...", "alert:no_mic"}));
  EXPECT_TRUE(dispatcher::is_recording_locked());
  EXPECT_FALSE(f.world.recording());
}

TEST(Dispatcher, ResetLockStateLeavesTheRecorderAndThePendingTimerAlone) {
  Fixture f;
  f.enter(State::locked);
  dispatcher::reset_lock_state();
  EXPECT_FALSE(dispatcher::is_recording_locked());
  EXPECT_TRUE(f.world.recording());
  EXPECT_FALSE(f.entries.break_lock());  // other keys no longer end anything
  f.entries.on_press(K1);                // and a press goes to the recorder
  EXPECT_EQ(f.world.timeline(), Lines{"start_recording 16000"});

  // A pending timer survives a reset and still fires.
  Fixture g;
  g.enter(State::pending);
  dispatcher::reset_lock_state();
  g.world.run_all();
  EXPECT_EQ(g.world.timeline(), Lines{FIRED} + delivered(1));
}

TEST(Dispatcher, APressThatStartsARecordingOpensTheTranscriptionConnectionOnAThreadOfItsOwn) {
  FakeWorld world;
  auto w = world.wiring();
  w.preconnect = [&](const services::Endpoint& service) {
    world.note("preconnect " + service.url + " key=" + service.api_key);
  };
  dispatcher::reset_lock_state();
  auto entries = dispatcher::_make_dispatch(world.settings, {K1, K2}, {K1, K2}, w, 0.0);

  entries.on_press(K1);
  EXPECT_EQ(world.timeline(), start_ok()) << "not on the keyboard thread";
  ASSERT_EQ(world.pending(), 1u);
  world.run_task();
  EXPECT_EQ(world.entries("preconnect"),
            Lines{"preconnect " + services::groq_stt_url() + " key=gsk_test"});

  // A press the recorder refuses starts nothing.
  entries.on_press(K2);
  EXPECT_EQ(world.pending(), 0u);
  entries.on_release(K1);
  entries.on_release(K2);
  world.run_all();
  world.mic_ok = false;
  world.clear_timeline();
  entries.on_press(K1);
  world.run_all();
  EXPECT_EQ(world.entries("preconnect"), Lines{});
  dispatcher::reset_lock_state();
}

}  // namespace
}  // namespace sayvel
