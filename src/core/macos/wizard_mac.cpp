/*
 * Parses "#rrggbb" colours into fractions and defines the font name lists.
 */
#include "core/macos/wizard_mac.h"

#include <stdexcept>

namespace sayvel::wizard_mac {

namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Outside 0 to 15, so the caller can tell a bad character from a digit.
  return -1;
}

}  // namespace

Rgb rgb_of(const std::string& hex) {
  // The length is tested first, which keeps every index below, up to 6, in range.
  if (hex.size() != 7 || hex[0] != '#') throw std::invalid_argument("not a colour: " + hex);
  double parts[3];
  for (int i = 0; i < 3; ++i) {
    int hi = digit(hex[1 + 2 * i]), lo = digit(hex[2 + 2 * i]);
    if (hi < 0 || lo < 0) throw std::invalid_argument("not a colour: " + hex);
    // "63" gives 6 * 16 + 3 = 99, stored as 99 / 255, about 0.388.
    parts[i] = (hi * 16 + lo) / 255.0;
  }
  return {parts[0], parts[1], parts[2]};
}

const std::vector<std::string> BOLD_FONT_NAMES = {"Inter-Bold", "Inter Bold"};
const std::vector<std::string> REGULAR_FONT_NAMES = {"Inter-Regular", "Inter"};

}  // namespace sayvel::wizard_mac
