// The event-tap health step of the macOS watchdog and the wake handler, over
// a scripted tap: whether it is enabled at each question, and whether a new
// one can be made.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/macos/tap_health_mac.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using namespace tap_health;
using Lines = std::vector<std::string>;

// Answers are taken from the front, one for each is_enabled question, so a script must hold at
// least as many as the code under test asks for: front() on an empty deque is undefined. Every
// hook also notes itself in `calls`, which lets a test compare the exact order of the steps.
struct ScriptedTap {
  std::deque<bool> enabled_answers;
  bool recreate_ok = false;
  Lines calls;
  // The lambdas hold `this`, so the tap has to outlive the TapOps made from it. The sleep hook
  // returns at once and keeps three characters of the number: 0.5 prints as "0.500000" and is
  // noted as "sleep 0.5".
  TapOps ops() {
    return {[this] {
              bool on = enabled_answers.front();
              enabled_answers.pop_front();
              calls.push_back(on ? "is_enabled:yes" : "is_enabled:no");
              return on;
            },
            [this] { calls.push_back("enable"); },
            [this] {
              calls.push_back("recreate");
              return recreate_ok;
            },
            [this](double s) { calls.push_back("sleep " + std::to_string(s).substr(0, 3)); }};
  }
};

TEST(TapHealth, EachOutcomeWithItsLines) {
  const std::string WARN = "WARNING Event tap was disabled \u2014 re-enabling";
  const std::string RECREATING = "ERROR Re-enable failed \u2014 recreating event tap";
  struct Case {
    std::deque<bool> answers;
    bool recreate_ok;
    Outcome outcome;
    Lines calls;
    Lines log;
  } cases[] = {
      {{true}, false, Outcome::enabled, {"is_enabled:yes"}, {}},
      {{false, true},
       false,
       Outcome::re_enabled,
       {"is_enabled:no", "enable", "sleep 0.5", "is_enabled:yes"},
       {WARN}},
      {{false, false},
       true,
       Outcome::recreated,
       {"is_enabled:no", "enable", "sleep 0.5", "is_enabled:no", "recreate"},
       {WARN, RECREATING, "INFO Event tap recreated successfully"}},
      {{false, false},
       false,
       Outcome::failed,
       {"is_enabled:no", "enable", "sleep 0.5", "is_enabled:no", "recreate"},
       {WARN, RECREATING,
        "ERROR Failed to recreate event tap \u2014 Accessibility permission may need reset"}},
  };
  for (const auto& c : cases) {
    // A fresh capture and tap for each case, so that no line or call carries over into the next.
    testing::LogCapture log;
    ScriptedTap tap{c.answers, c.recreate_ok, {}};
    EXPECT_EQ(check_event_tap(tap.ops()), c.outcome);
    EXPECT_EQ(tap.calls, c.calls);
    EXPECT_EQ(log.lines(), c.log);
    for (const auto& r : log.records()) EXPECT_EQ(r.logger, "sayvel.watchdog");
  }
}

// One answer is scripted, so the handler may ask just once. The expected calls hold no sleep and
// no recreate: a tap that stays off after waking is reported as an error and left at that.
TEST(TapHealth, WakeHandlerEnablesThenAsks) {
  for (bool works : {true, false}) {
    testing::LogCapture log;
    ScriptedTap tap{{works}, false, {}};
    EXPECT_EQ(on_wake(tap.ops()), works);
    EXPECT_EQ(tap.calls, (Lines{"enable", works ? "is_enabled:yes" : "is_enabled:no"}));
    EXPECT_EQ(log.lines(), (Lines{"INFO System woke from sleep \u2014 re-enabling event tap",
                                  works ? "INFO Event tap re-enabled successfully"
                                        : "ERROR Failed to re-enable event tap!"}));
    EXPECT_EQ(log.records()[0].logger, "sayvel");
  }
}

}  // namespace
}  // namespace sayvel
