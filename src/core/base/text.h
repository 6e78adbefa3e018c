// UTF-8 text helpers for counts and cuts in characters (Unicode code
// points) and for Unicode white space, as the log lines, trims and word
// counts need them. A byte that does not start a valid UTF-8 sequence
// counts as one character (U+FFFD). Pure functions, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sayvel::text {

// The code point of the UTF-8 sequence at `i`, moving `i` past it; -1,
// with `i` unchanged, when the bytes there are not a valid sequence
// (strict: no overlong forms, no surrogates, nothing above U+10FFFF).
long decode_at(std::string_view s, std::size_t& i);

// The code points of `s`.
std::u32string decode(std::string_view s);

// Unicode white space: the White_Space property's characters and the
// information separators U+001C..U+001F (bidirectional classes B and S),
// which common string splitters also count as white space.
bool is_space(char32_t c);

// The number of code points.
std::size_t count(std::string_view s);

// `s` without leading and trailing white space.
std::string trim(std::string_view s);

// True when `s` is empty or white space only.
bool is_blank(std::string_view s);

// The maximal runs of non-white-space characters, in order.
std::vector<std::string> words(std::string_view s);

// The first `n` code points of `s` (all of it when shorter).
std::string cut(std::string_view s, std::size_t n);

}  // namespace sayvel::text
