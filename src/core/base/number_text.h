// Numbers as text the same way in every locale and on every system we
// build for: the shortest decimal digits that read back as the same double
// (the settings file's numbers) and a fixed number of decimals (the
// seconds in the status lines). Written on snprintf and strtod rather than
// std::to_chars, whose floating-point forms Apple's C++ library offers
// only from macOS 13.3 on, later than the oldest system we run on; the
// decimal point the current locale gives those two (the toolkit sets the
// locale from the user's environment) never reaches the result. Windows,
// whose C library does not read every form back exactly, uses to_chars.
//
// Pure functions, any thread.
#pragma once

#include <string>

namespace sayvel::number_text {

// A finite double as the fewest significant digits that read back as
// exactly `value` (of several such, the nearest to `value`), and the
// decimal exponent of the first digit: 1234.5 is {"12345", 3}, 5e-324
// {"5", -324}, 0.0 {"0", 0}. No sign: `negative` says it (-0.0 included).
struct Shortest {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// `value` must be finite.
Shortest shortest(double value);

// `value` with `decimals` digits after a '.', rounded as printf rounds
// (the nearest, ties to even on the exact binary value): 1.25 with one
// decimal is "1.2", 2.0 with one is "2.0". Non-finite values are "inf",
// "-inf" and "nan".
std::string fixed(double value, int decimals);

}  // namespace sayvel::number_text
