// The locale-free number forms against the standard library's own
// (std::to_chars, which the program cannot use on the oldest macOS it
// runs on, but which this build has): the same text for every double
// tried, in the C locale and in one with a decimal comma. (The Windows
// build formats with to_chars itself; there only the parts are tested.)
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/base/number_text.h"
#include "support/decimal_comma.h"

namespace sayvel {
namespace {

// to_chars' shortest scientific form in number_text's parts.
std::string expected_shortest(double value) {
  char buffer[64];
  auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  return std::string(buffer, end.ptr);
}

std::string as_scientific(const number_text::Shortest& s) {
  std::string out = s.negative ? "-" : "";
  out += s.digits.substr(0, 1);
  if (s.digits.size() > 1) out += "." + s.digits.substr(1);
  int magnitude = std::abs(s.exponent);
  out += s.exponent < 0 ? "e-" : "e+";
  if (magnitude < 10) out += '0';
  return out + std::to_string(magnitude);
}

std::string expected_fixed(double value, int decimals) {
  char buffer[512];
  auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, end.ptr);
}

double from_bits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The doubles tried: the edges (zeros, the smallest subnormal, the
// largest), every power of two (where the spacing of doubles changes and
// the rounded form is not always the shortest), its neighbours, decimal
// fractions as people type them, and random bit patterns.
std::vector<double> samples() {
  std::vector<double> out = {0.0,
                             -0.0,
                             5e-324,
                             -5e-324,
                             2.2250738585072014e-308,
                             std::numeric_limits<double>::max(),
                             0.1,
                             0.4,
                             1.0 / 3.0,
                             100.0,
                             12345678901234567.0,
                             1e16,
                             1e15,
                             1e-5,
                             1.5e-7,
                             9007199254740993.0};
  for (int e = -1074; e <= 1023; ++e) {
    double p = std::ldexp(1.0, e);
    out.insert(out.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY), -p});
  }
  for (int i = -2000; i <= 2000; ++i) out.push_back(i / 100.0);
  for (int i = 0; i <= 400; ++i) out.push_back(i * 0.05);
  std::mt19937_64 random(20261221);
  for (int i = 0; i < 20000; ++i) {
    double d = from_bits(random());
    if (std::isfinite(d)) out.push_back(d);
  }
  std::uniform_real_distribution<double> seconds(0.0, 600.0);
  for (int i = 0; i < 2000; ++i) out.push_back(seconds(random));
  return out;
}

void expect_same_as_to_chars() {
  int mismatches = 0;
  for (double d : samples()) {
    std::string want = expected_shortest(d);
    std::string got = as_scientific(number_text::shortest(d));
    if (got != want && ++mismatches <= 10) ADD_FAILURE() << "shortest: " << got << " vs " << want;
    if (std::fabs(d) < 1e300) {
      for (int decimals : {0, 1, 3}) {
        std::string want_fixed = expected_fixed(d, decimals);
        std::string got_fixed = number_text::fixed(d, decimals);
        if (got_fixed != want_fixed && ++mismatches <= 10)
          ADD_FAILURE() << "fixed " << decimals << ": " << got_fixed << " vs " << want_fixed;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, SameFormsAsToCharsForEveryDoubleTried) {
  expect_same_as_to_chars();
}

TEST(NumberText, SameFormsUnderALocaleWithADecimalComma) {
  if (!testing::use_decimal_comma()) GTEST_SKIP() << "no locale with a decimal comma";
  expect_same_as_to_chars();
  std::setlocale(LC_NUMERIC, "C");
}

TEST(NumberText, PartsAndTheNonFinite) {
  auto s = number_text::shortest(-1234.5);
  EXPECT_TRUE(s.negative);
  EXPECT_EQ(s.digits, "12345");
  EXPECT_EQ(s.exponent, 3);
  s = number_text::shortest(-0.0);
  EXPECT_TRUE(s.negative);
  EXPECT_EQ(s.digits, "0");
  EXPECT_THROW(number_text::shortest(std::nan("")), std::invalid_argument);
  EXPECT_EQ(number_text::fixed(INFINITY, 1), "inf");
  EXPECT_EQ(number_text::fixed(std::nan(""), 1), "nan");
  EXPECT_EQ(number_text::fixed(0.25, 1), "0.2");  // ties to even on the exact value
  EXPECT_EQ(number_text::fixed(2.0, 1), "2.0");
}

}  // namespace
}  // namespace sayvel
