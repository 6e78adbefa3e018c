/*
 * Walks UTF-8 text by code points on top of one strict decoder. That decoder answers malformed
 * input with -1 and leaves the index alone; the lenient wrapper turns this into U+FFFD and steps
 * one byte, so the loops built on it advance on any input. Functions that return UTF-8 slice the
 * original bytes instead of encoding again, so malformed bytes they keep come through unchanged.
 */
#include "core/base/text.h"

namespace sayvel::text {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one code point at `i`, advancing `i`. Malformed input (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, a value
// past U+10FFFF) yields U+FFFD for the first byte and resumes after it.
char32_t next(std::string_view s, std::size_t& i) {
  long cp = decode_at(s, i);
  if (cp >= 0) return static_cast<char32_t>(cp);
  ++i;
  return REPLACEMENT;
}

}  // namespace

// `i` must be below s.size(), since the first byte is read without a check.
long decode_at(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length;
  long cp;
  long min;
  // C0 and C1 could only begin overlong forms, so they are refused along with stray continuation
  // bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + length > s.size()) return -1;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += length;
  return cp;
}

std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

bool is_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::size_t count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next(s, i);
  return n;
}

std::string trim(std::string_view s) {
  // s.size() marks that no non-space was seen yet; no code point can start there. For " a b "
  // begin becomes 1 and end 4, giving "a b".
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    if (!is_space(next(s, i))) {
      if (begin == s.size()) begin = at;
      end = i;
    }
  }
  if (begin == s.size()) return {};
  return std::string(s.substr(begin, end - begin));
}

bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_space(next(s, i))) return false;
  return true;
}

std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const bool space = is_space(next(s, i));
    if (!space && start == std::string_view::npos) start = at;
    if (space && start != std::string_view::npos) {
      out.emplace_back(s.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // A word that runs to the end has no space after it to close it in the loop.
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

std::string cut(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Counts code points, not bytes, so a valid sequence is never split; a large `n` returns the
  // whole text.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) next(s, i);
  return std::string(s.substr(0, i));
}

}  // namespace sayvel::text
