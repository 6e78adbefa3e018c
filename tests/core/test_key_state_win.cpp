// Where the user's input goes on Windows: the secure desktop, UIPI and a
// foreground window that is null for a moment cannot be produced under
// wine, so the decisions are tested here with the values Windows gives.
#include <gtest/gtest.h>

#include <vector>

#include "core/windows/delivery_win.h"
#include "core/windows/key_state_win.h"

namespace sayvel {
namespace {

using namespace key_state_win;
constexpr std::uint32_t MEDIUM = delivery_win::MEDIUM_INTEGRITY;
constexpr std::uint32_t HIGH = delivery_win::HIGH_INTEGRITY;

TEST(KeyStateWin, InputIsOutOfSightOnAnotherDesktopAndInAHigherIntegrityWindow) {
  struct Case {
    const char* name;
    bool desktop_ours;
    std::optional<std::uint32_t> foreground, ours;
    bool out;
  };
  const Case cases[] = {
      {"our desktop, a normal window", true, MEDIUM, MEDIUM, false},
      {"the secure desktop", false, MEDIUM, MEDIUM, true},
      {"an administrator window", true, HIGH, MEDIUM, true},
      {"a token we may not read", true, std::nullopt, MEDIUM, true},
      {"we run as administrator too", true, HIGH, HIGH, false},
      {"no integrity levels at all", true, std::nullopt, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(input_out_of_sight(c.desktop_ours, c.foreground, c.ours), c.out);
  }
}

// Typing on the secure desktop or into an elevated window: the system's
// last-input tick moves on while our hooks see nothing. Before, that was
// taken for a removed hook (a re-install and a WARNING every 2 s).
TEST(KeyStateWin, InputMadeOutOfSightIsNoRemovedHook) {
  HookHealth health;
  // Typing into an elevated window from tick 10000 to 20000.
  for (std::uint32_t t = 10000; t <= 20000; t += 1000)
    EXPECT_EQ(health.check(t, t, 9000, 9000, true), HealthVerdict{}) << t;
  // Back in a normal window: that input counts as seen...
  EXPECT_EQ(health.check(21000, 20000, 9000, 9000, false), HealthVerdict{});
  EXPECT_EQ(health.check(23000, 20000, 9000, 9000, false), HealthVerdict{});
  // ...and input after it that the hooks miss still shows a removed hook.
  EXPECT_EQ(health.check(26000, 25000, 9000, 9000, false), (HealthVerdict{true, true}));
}

TEST(KeyStateWin, ARemovedHookIsInstalledAgainEachTimeAndWarnedAboutOncePerTenMinutes) {
  HookHealth health;
  std::vector<HealthVerdict> verdicts;
  // The hooks go quiet again and again: found gone at ticks 10 s, 20 s,
  // ... and again after ten minutes.
  for (std::uint32_t t : {10000u, 20000u, 30000u, 10000u + WARNING_INTERVAL_MS - 1,
                          10000u + WARNING_INTERVAL_MS, 10000u + WARNING_INTERVAL_MS + 5000})
    verdicts.push_back(health.check(t, t, t - 5000, t - 5000, false));
  EXPECT_EQ(
      verdicts,
      (std::vector<HealthVerdict>{
          {true, true}, {true, false}, {true, false}, {true, false}, {true, true}, {true, false}}));
  // Across the tick's wrap the interval still counts from the warning.
  HookHealth wrapping;
  EXPECT_TRUE(wrapping.check(0xFFFFF000u, 0xFFFFF000u, 0xFFFF0000u, 0xFFFF0000u, false).warn);
  EXPECT_FALSE(wrapping.check(0x1000u, 0x1000u, 0u, 0u, false).warn);
}

TEST(KeyStateWin, ANullForegroundWindowIsAskedAgainForUpTo100Ms) {
  struct Case {
    const char* name;
    int null_answers;  // before the window comes
    std::uintptr_t expected;
    int pauses;
  };
  const Case cases[] = {
      {"there at once", 0, 0x42, 0},
      {"null for a moment", 3, 0x42, 3},
      {"null for 100 ms, then there", 10, 0x42, 10},
      {"null for longer: no window", 11, 0, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0, paused = 0;
    auto window =
        settled_foreground([&]() -> std::uintptr_t { return asked++ < c.null_answers ? 0 : 0x42; },
                           [&](std::chrono::milliseconds step) {
                             EXPECT_EQ(step, FOREGROUND_STEP);
                             ++paused;
                           });
    EXPECT_EQ(window, c.expected);
    EXPECT_EQ(paused, c.pauses);
  }
}

}  // namespace
}  // namespace sayvel
