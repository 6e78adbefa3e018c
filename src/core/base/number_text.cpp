#include "core/base/number_text.h"

#include <cmath>
#include <cstdio>
#if defined(_WIN32)
#include <charconv>
#endif
#include <cstdlib>
#include <stdexcept>

namespace sayvel::number_text {

namespace {

// printf's "%.*e" of a non-negative finite value, taken apart: the
// significant digits and the exponent, whatever the locale's decimal point
// is (everything between the first digit and the rest is that point).
struct Scientific {
  std::string digits;
  int exponent = 0;
};

Scientific parse_scientific(const char* text) {
  Scientific out;
  const char* p = text;
  out.digits += *p++;
  while (*p && *p != 'e' && (*p < '0' || *p > '9')) ++p;  // the decimal point
  while (*p >= '0' && *p <= '9') out.digits += *p++;
  if (*p == 'e') out.exponent = std::atoi(p + 1);
  return out;
}

#if !defined(_WIN32)
// The locale's decimal point as printf writes it.
std::string decimal_point() {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
  std::string point(buffer + 1);
  point.pop_back();  // the "5"
  return point;
}

// Whether digits × 10^(exponent - digits + 1) reads back as `value`, read
// with strtod in the locale printf and strtod share.
bool reads_back(const std::string& digits, int exponent, double value, const std::string& point) {
  std::string text = digits.substr(0, 1);
  if (digits.size() > 1) text += point + digits.substr(1);
  text += "e" + std::to_string(exponent);
  char* end = nullptr;
  double back = std::strtod(text.c_str(), &end);
  return *end == '\0' && back == value;
}

// `digits` plus or minus one in the last place, with the exponent moved
// when the carry or the borrow changes the number of digits; false when
// the result would not have as many significant digits.
bool step(std::string& digits, int& exponent, int direction) {
  size_t i = digits.size();
  if (direction > 0) {
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      digits.pop_back();
      ++exponent;
      return true;
    }
    ++digits[i - 1];
    return true;
  }
  while (i > 0 && digits[i - 1] == '0') digits[--i] = '9';
  if (i == 0) return false;
  --digits[i - 1];
  if (digits[0] == '0') {
    if (digits.size() == 1) return false;
    digits.erase(0, 1);
    digits += '9';
    --exponent;
  }
  return true;
}

#endif

}  // namespace

#if defined(_WIN32)
// The Windows build's C library reads some decimal forms back as a
// neighbouring double (seen near powers of two below 1e-230), so the round
// trip below cannot be trusted there; its C++ library has the
// floating-point std::to_chars, which is exact and ignores the locale.
Shortest shortest(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a number is not finite");
  Shortest out;
  out.negative = std::signbit(value);
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                           std::chars_format::scientific);
  *end.ptr = '\0';
  Scientific parts = parse_scientific(buffer);
  out.digits = parts.digits;
  out.exponent = out.digits == "0" ? 0 : parts.exponent;
  return out;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return end.ec == std::errc() ? std::string(buffer, end.ptr) : std::string();
}
#else
Shortest shortest(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a number is not finite");
  Shortest out;
  out.negative = std::signbit(value);
  double magnitude = std::fabs(value);
  if (magnitude == 0.0) {
    out.digits = "0";
    return out;
  }
  const std::string point = decimal_point();
  char buffer[64];
  // The correctly rounded form with p digits is the nearest one to the
  // value; where the doubles' spacing changes (at a power of two) the
  // interval that reads back as the value is wider on one side, and a
  // neighbour of the rounded form may read back where the rounded form
  // does not. Seventeen digits always read back.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, magnitude);
    Scientific rounded = parse_scientific(buffer);
    if (reads_back(rounded.digits, rounded.exponent, magnitude, point)) {
      out.digits = rounded.digits;
      out.exponent = rounded.exponent;
      break;
    }
    bool found = false;
    for (int direction : {1, -1}) {
      Scientific near = rounded;
      if (step(near.digits, near.exponent, direction) &&
          reads_back(near.digits, near.exponent, magnitude, point)) {
        out.digits = near.digits;
        out.exponent = near.exponent;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  return out;
}

std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[512];
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text(buffer, n > 0 && static_cast<size_t>(n) < sizeof buffer ? n : 0);
  if (decimals <= 0) return text;
  // The digits before and after the locale's decimal point.
  size_t whole_end = text.find_first_not_of("-0123456789");
  size_t fraction = text.find_first_of("0123456789", whole_end);
  return text.substr(0, whole_end) + "." + text.substr(fraction);
}
#endif

}  // namespace sayvel::number_text
