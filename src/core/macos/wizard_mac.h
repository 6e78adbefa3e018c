// The macOS wizard panel's look that AppKit needs as numbers: the colours
// of core/onboarding as calibrated RGB fractions, and the font names tried
// before the system's fonts.
//
// Pure functions and constants; any thread.
#pragma once

#include <string>
#include <vector>

namespace sayvel::wizard_mac {

struct Rgb {
  double red = 0, green = 0, blue = 0;  // each component / 255
};

// "#6366f1" -> (99, 102, 241) / 255. Throws std::invalid_argument for
// anything but "#" and six hexadecimal digits.
Rgb rgb_of(const std::string& hex);

// Tried in order; the system's bold or regular font when none exists.
extern const std::vector<std::string> BOLD_FONT_NAMES;
extern const std::vector<std::string> REGULAR_FONT_NAMES;

// The sizes, in points.
inline constexpr double TITLE_FONT_SIZE = 24;
inline constexpr double BODY_FONT_SIZE = 15;
inline constexpr double KEY_FIELD_FONT_SIZE = 13;
inline constexpr double PAGE_FONT_SIZE = 12;

}  // namespace sayvel::wizard_mac
