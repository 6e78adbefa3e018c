// The watchdog's checks, one cycle at a time with fake recorder state, for
// each platform flavour; then the thread itself with a short period.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/dictation/watchdog.h"
#include "support/fake_collaborators.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using testing::FakeWorld;
using Lines = std::vector<std::string>;

// Each row is one cycle on a fresh world. `expected` is the whole timeline in order, so a step
// that is missing, added or moved fails the row, not just a wrong text.
struct Row {
  const char* name;
  Platform flavour;
  bool stalled;
  bool stream_error;
  double elapsed;
  bool locked;
  bool has_on_timeout;
  Lines expected;  // after the time-out thread (if any) has run
  // Last and defaulted, so that only the rows about an empty recording name it. It decides what a
  // stall leads to when a time-out callback is set: with audio captured the recording goes to
  // `on_timeout`, with nothing captured it is reset.
  bool captured_nothing = false;
};

// The hooks write into the world's own timeline, so their place among the recorder, log and cue
// entries can be compared. They hold `world` by reference and `locked` by pointer, so both must
// outlive the returned options. Without `has_on_timeout` the callback stays unset, which is how a
// row picks the path that drops the recording.
watchdog::Options options(FakeWorld& world, Platform flavour, bool* locked, bool has_on_timeout) {
  watchdog::Options o;
  o.flavour = flavour;
  o.on_lock_reset = [&world] { world.note("lock_reset"); };
  o.reset_platform_hotkeys = [&world] { world.note("platform_reset"); };
  o.is_locked_fn = [locked] { return *locked; };
  if (has_on_timeout)
    o.on_timeout = [&world](bool l, recorder::RecordingId) {
      world.note(l ? "on_timeout locked" : "on_timeout PTT");
    };
  o.after_checks = [&world] { world.note("after_checks"); };
  return o;
}

const std::string DASH = " \u2014 ";

// The timeline of a recording that is dropped. `first` is the recorder call that ended it:
// `end_stalled` when a stall turned out to have captured nothing, `cancel_recording` otherwise. Of
// the three expected timelines only this one refreshes the audio devices.
Lines reset(const std::string& first, const std::string& log, const std::string& line) {
  return {first,       "log:WARNING " + log, "platform_reset",        "lock_reset",
          "cue:error", "line:" + line,       "refresh_audio_devices", "after_checks"};
}

// A stall ends the recording and hands what it captured to the time-out
// callback; the recorder's stop tells the microphone's failure.
Lines stalled(const std::string& mode) {
  return {"end_stalled",
          "platform_reset",
          "lock_reset",
          "cue:error",
          "line:(microphone stopped \u2014 transcribing)",
          "after_checks",
          "on_timeout " + mode};
}

// `seconds` is the elapsed time as the log prints it, and `delivery` is what follows the cycle.
// With an empty `delivery` the timeline ends at `after_checks`.
Lines timed_out(const std::string& seconds, const std::string& mode, const Lines& delivery) {
  Lines out{
      "log:WARNING Recording timeout after " + seconds + "s (" + mode + ")" + DASH + "transcribing",
      "platform_reset", "lock_reset", "cue:error",
      "line:(recording timed out [" + mode + "]" + DASH + "transcribing)"};
  Lines tail = delivery;
  // The time-out runs on a thread of its own, after the cycle.
  tail.insert(tail.begin(), "after_checks");
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(WatchdogCheck, EveryCheckForEachFlavour) {
  const Platform W = Platform::windows, M = Platform::macos, L = Platform::linux;
  // Expected at the end of the reset's log line on macOS and Linux, but not on Windows.
  const std::string MIC = DASH + "mic may have disconnected";
  // The rows also fix the order of the checks: a stream error wins over a stall, and a stall over
  // the time limit. The limit itself is exclusive: 60.0 s of push-to-talk passes, 61.4 s does not.
  // A lock of 360 s is over the limit on Windows only; on Linux 600.5 s is over it. Seconds are
  // logged rounded: 61.4 as 61, 64.6 as 65, 600.5 as 600.
  const Row rows[] = {
      {"healthy", W, false, false, 10, false, true, {"after_checks"}},
      {"stalled, Windows", W, true, false, 10, false, true, stalled("PTT")},
      {"stalled, locked, macOS", M, true, false, 10, true, true, stalled("locked")},
      {"stalled with nothing captured, Windows", W, true, false, 10, false, true,
       reset("end_stalled", "Recording reset (audio stalled)", "(audio stalled, reset)"), true},
      {"stalled with nothing captured, macOS", M, true, false, 10, false, true,
       reset("end_stalled", "Recording reset (audio stalled)" + MIC, "(audio stalled, reset)"),
       true},
      {"stalled, no on_timeout: dropped", L, true, false, 10, false, false,
       reset("cancel_recording", "Recording reset (audio stalled)" + MIC,
             "(audio stalled, reset)")},
      {"stream error, Windows", W, false, true, 10, false, true,
       reset("cancel_recording", "Recording reset (stream error)", "(audio stream error, reset)")},
      {"stream error and stalled, Linux", L, true, true, 10, false, true,
       reset("cancel_recording", "Recording reset (stream error)" + MIC,
             "(audio stream error, reset)")},
      {"stalled and over the limit: transcribed as stalled", W, true, false, 90, false, true,
       stalled("PTT")},
      {"push-to-talk at the limit", W, false, false, 60.0, false, true, {"after_checks"}},
      {"push-to-talk over the limit", W, false, false, 61.4, false, true,
       timed_out("61", "PTT", {"on_timeout PTT"})},
      {"push-to-talk over the limit, macOS", M, false, false, 64.6, false, true,
       timed_out("65", "PTT", {"on_timeout PTT"})},
      {"locked 6 minutes, Windows", W, false, false, 360, true, true,
       timed_out("360", "locked", {"on_timeout locked"})},
      {"locked 6 minutes, macOS", M, false, false, 360, true, true, {"after_checks"}},
      {"locked 6 minutes, Linux", L, false, false, 360, true, true, {"after_checks"}},
      {"locked over 600 s, Linux", L, false, false, 600.5, true, true,
       timed_out("600", "locked", {"on_timeout locked"})},
      {"no on_timeout: the recording is reset", W, false, false, 70, false, false,
       [] {
         Lines l = timed_out("70", "PTT", {});
         // `l` ends with `after_checks`, so inserting one place before its end puts the reset
         // inside the cycle: unlike `on_timeout`, the fallback does not wait for a thread of its
         // own.
         l.insert(l.end() - 1,
                  {"cancel_recording", "log:WARNING force_reset fallback (no on_timeout set)"});
         return l;
       }()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeWorld world;
    world.set_recording(true);
    // The clock moves only after the recording has begun, so that `elapsed` is the recording's
    // age.
    world.set_clock(world.clock + row.elapsed);
    world.stalled = row.stalled;
    world.stream_error = row.stream_error;
    world.captured_nothing = row.captured_nothing;
    bool locked = row.locked;
    // Drops whatever the set-up noted; the comparison below is with the check's entries alone.
    world.clear_timeline();
    watchdog::check_once(world.wiring(), options(world, row.flavour, &locked, row.has_on_timeout));
    // Runs what the check spawned. Without it the `on_timeout` entry would never reach the
    // timeline.
    world.run_all();
    EXPECT_EQ(world.timeline(), row.expected);
  }
}

TEST(WatchdogCheck, RecordingThatEndsBeforeTheResetOrIsNotRunning) {
  bool locked = false;
  FakeWorld ended;
  ended.set_recording(true);
  ended.stalled = true;
  ended.ends_before_reset = true;
  ended.set_clock(ended.clock + 500);  // also over the limit: still no time-out
  ended.clear_timeline();
  watchdog::check_once(ended.wiring(), options(ended, Platform::windows, &locked, true));
  ended.run_all();
  // The attempt to end the recording is noted, but it finds nothing to end, so no reset, cue, line
  // or time-out follows.
  EXPECT_EQ(ended.timeline(), (Lines{"end_stalled", "after_checks"}));

  FakeWorld idle;
  idle.stalled = true;
  idle.set_clock(idle.clock + 500);
  watchdog::check_once(idle.wiring(), options(idle, Platform::macos, &locked, true));
  EXPECT_EQ(idle.timeline(), Lines{"after_checks"});

  // The fallback reset finds nothing: no fallback line.
  FakeWorld gone;
  // 61 s is over the push-to-talk limit and no `on_timeout` is set, which leads to the fallback.
  gone.set_recording(true);
  gone.ends_before_reset = true;
  gone.set_clock(gone.clock + 61);
  gone.clear_timeline();
  watchdog::check_once(gone.wiring(), options(gone, Platform::windows, &locked, false));
  EXPECT_EQ(gone.entries("log:WARNING force_reset"), Lines{});

  // A recording that a run has taken (a release, the end of a lock) is
  // that run's to end: the watchdog neither drops it nor ends it again.
  for (bool stall : {true, false})
    for (bool stream_error : {true, false}) {
      SCOPED_TRACE(std::string(stall ? "stalled" : "") + (stream_error ? " stream error" : ""));
      FakeWorld taken;
      taken.set_recording(true);
      taken.stalled = stall;
      taken.stream_error = stream_error;
      taken.set_clock(taken.clock + 700);  // over every limit
      auto w = taken.wiring();
      // The run's claim has to come before the check, and through the same wiring that the check
      // is given.
      ASSERT_TRUE(w.take_recording(w.current_recording()));
      taken.clear_timeline();
      watchdog::check_once(w, options(taken, Platform::linux, &locked, true));
      taken.run_all();
      EXPECT_EQ(taken.entries("log:"), Lines{});
      EXPECT_EQ(taken.entries("on_timeout"), Lines{});
      EXPECT_TRUE(taken.recording());
    }
}

TEST(WatchdogCheck, OptionalCallbacksAndTheHeldSoundSetting) {
  FakeWorld world;
  world.set_recording(true);
  world.set_clock(world.clock + 61);
  world.clear_timeline();
  watchdog::Options o;  // no lock callbacks: every recording counts as push-to-talk
  o.flavour = Platform::windows;
  o.sound_on = false;
  o.on_timeout = [&world](bool l, recorder::RecordingId) { world.note(l ? "locked" : "PTT"); };
  o.recording_timeout = 120;  // a longer limit than the flavour's
  watchdog::check_once(world.wiring(), o);
  // Even `after_checks` is unset here, so a cycle with nothing to do leaves no entry at all.
  EXPECT_EQ(world.timeline(), Lines{});
  // Same world, same 61 s: only the limit changes, and now the recording times out. The cue is
  // still asked for with sound off, but as muted.
  o.recording_timeout = 0;
  watchdog::check_once(world.wiring(), o);
  world.run_all();
  EXPECT_EQ(world.entries("cue:"), Lines{"cue:error (muted)"});
  EXPECT_EQ(world.entries("PTT"), Lines{"PTT"});
}

TEST(Watchdog, ThreadChecksEveryPeriodAndAnnouncesItselfOnWindowsOnly) {
  for (Platform flavour : {Platform::windows, Platform::macos, Platform::linux}) {
    FakeWorld world(FakeWorld::Threads::threaded);
    testing::LogCapture logs;
    world.set_recording(true);
    world.stalled = true;
    watchdog::Options o;
    o.flavour = flavour;
    o.period = 0.01;
    o.after_checks = [&world] { world.note("cycle"); };
    {
      auto running = watchdog::start_watchdog(world.wiring(), o);
      ASSERT_TRUE(world.wait_for("refresh_audio_devices"));
      ASSERT_TRUE(world.wait_for("cycle", 3));  // it goes on after the reset
    }
    EXPECT_EQ(logs.contains("Watchdog started (recording timeout + stall detection)"),
              flavour == Platform::windows);
    // `stalled` stays true through the later cycles, yet the devices are refreshed once: the first
    // reset ended the recording, and a stall without a recording is ignored.
    EXPECT_EQ(world.count("refresh_audio_devices"), 1u);
  }
}

TEST(Watchdog, ACheckThatThrowsIsLoggedAndTheNextCheckStillComes) {
  FakeWorld world(FakeWorld::Threads::threaded);
  testing::LogCapture logs;
  watchdog::Options o;
  o.period = 0.01;
  int cycles = 0;  // only the watchdog thread touches it
  o.after_checks = [&] {
    // The first cycle throws before it can note anything, so a "cycle" entry proves that a second
    // one ran.
    if (++cycles == 1) throw std::runtime_error("tap lookup failed");
    world.note("cycle");
  };
  {
    auto running = watchdog::start_watchdog(world.wiring(), o);
    ASSERT_TRUE(world.wait_for("cycle"));
  }
  // Stays empty when no error was logged, and then both searches below fail. The message and the
  // exception's text must be in the same record.
  std::string failure;
  for (const auto& r : logs.records())
    if (r.level == log::Level::error) failure = r.record;
  EXPECT_NE(failure.find("Watchdog check failed\n"), std::string::npos) << failure;
  EXPECT_NE(failure.find("tap lookup failed"), std::string::npos) << failure;
}

}  // namespace
}  // namespace sayvel
