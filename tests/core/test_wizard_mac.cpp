// The macOS wizard's colours as AppKit takes them.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/macos/wizard_mac.h"
#include "core/ui/onboarding.h"

namespace sayvel {
namespace {

// rgb_of gives fractions of 1, so each is scaled back by 255 before comparing; 99 is stored as
// 99/255. The mixed-case row shows that hex digits are read in either case.
TEST(WizardMac, ColoursAreTheComponentsOf255) {
  struct Case {
    const char* hex;
    int r, g, b;
  } cases[] = {
      {onboarding::COLOR_BG, 10, 10, 10},
      {onboarding::COLOR_SURFACE, 17, 17, 17},
      {onboarding::COLOR_ACCENT, 99, 102, 241},
      {onboarding::COLOR_TEXT_PRIMARY, 245, 245, 245},
      {onboarding::COLOR_TEXT_MUTED, 136, 136, 136},
      {"#FFfF00", 255, 255, 0},
  };
  for (const auto& c : cases) {
    auto rgb = wizard_mac::rgb_of(c.hex);
    EXPECT_DOUBLE_EQ(rgb.red * 255, c.r) << c.hex;
    EXPECT_DOUBLE_EQ(rgb.green * 255, c.g) << c.hex;
    EXPECT_DOUBLE_EQ(rgb.blue * 255, c.b) << c.hex;
  }
  // Only '#' and six hex digits will do: no missing '#', no other length, no alpha pair.
  for (const char* bad : {"", "6366f1", "#6366f", "#6366fg", "#6366f1a"})
    EXPECT_THROW(wizard_mac::rgb_of(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace sayvel
