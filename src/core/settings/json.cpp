#include "core/settings/json.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/text.h"

namespace sayvel::json {

namespace {

// Deeper nesting is refused when reading: the writer and nlohmann's copy
// both recurse once per level.
constexpr size_t MAX_DEPTH = 1000;

// The binary subtype that marks a wide integer's digits.
constexpr std::uint64_t WIDE_INTEGER_SUBTYPE = 0x57;

// The integers of a text that are too wide for 64 bits, found before
// nlohmann reads it: its lexer would take them for doubles, and refuse
// those beyond a double's range (about 309 digits) outright. Each is
// replaced in the text by a 0 padded with spaces to the same length, so
// that positions in error messages stay those of the original, and the
// builder puts the digits back in its place.
struct WideIntegers {
  // The text with the replacements; empty when nothing was replaced.
  std::string text;
  // For each replaced integer: its ordinal among the text's numbers (0
  // for the first number in the text) and its digits.
  std::vector<std::pair<size_t, std::string>> found;
  // 1-based position of the first bracket nested deeper than MAX_DEPTH.
  size_t too_deep_at = 0;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a valid JSON integer token fits nlohmann's 64-bit integers
// (int64 for a negative one, uint64 otherwise).
bool fits_64_bits(std::string_view token) {
  bool negative = token.front() == '-';
  std::string_view digits = negative ? token.substr(1) : token;
  std::string_view limit = negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

// Up to the first place where the text is not JSON, this reads it as
// nlohmann's lexer does: strings (with their escapes), numbers and
// brackets. Beyond that place nlohmann stops with an error anyway.
WideIntegers find_wide_integers(const std::string& text) {
  WideIntegers out;
  size_t depth = 0;
  size_t ordinal = 0;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH && out.too_deep_at == 0) out.too_deep_at = i + 1;
      ++i;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
      ++i;
    } else if (c == '-' || is_digit(c)) {
      size_t start = i;
      if (c == '-') ++i;
      size_t first_digit = i;
      while (i < n && is_digit(text[i])) ++i;
      bool integer = i > first_digit && (text[first_digit] != '0' || i - first_digit == 1) &&
                     !(i < n && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'));
      if (integer) {
        std::string_view token(text.data() + start, i - start);
        if (!fits_64_bits(token)) {
          if (out.text.empty()) out.text = text;
          out.found.emplace_back(ordinal, std::string(token));
          out.text.replace(start, token.size(), "0" + std::string(token.size() - 1, ' '));
        }
      } else {
        auto in_number = [](char d) {
          return is_digit(d) || d == '.' || d == 'e' || d == 'E' || d == '+' || d == '-';
        };
        while (i < n && in_number(text[i])) ++i;
      }
      ++ordinal;
    } else {
      ++i;
    }
  }
  return out;
}

// Builds the value from nlohmann's SAX events. Differs from its own DOM
// builder in two ways: a wide integer (found by find_wide_integers) keeps
// its digits, and a repeated name takes the new value in the place of the
// first.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit DomBuilder(const std::vector<std::pair<size_t, std::string>>& wide) : wide_(wide) {}

  Json root;
  size_t error_position = 0;
  int error_id = 0;
  bool too_deep = false;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add_number(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add_number(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return add_number(Json(v)); }
  bool string(string_t& v) override { return add(Json(std::move(v))); }
  bool binary(binary_t& v) override { return add(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& name) override {
    key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    error_position = position;
    error_id = ex.id;
    return false;
  }

 private:
  // Only the innermost open container grows, so pointers to the outer
  // ones stay valid.
  std::vector<Json*> open_;
  std::string key_;
  const std::vector<std::pair<size_t, std::string>>& wide_;
  size_t numbers_ = 0;
  size_t next_wide_ = 0;

  // Numbers arrive in the order of the text, so the count tells which
  // one stands for a wide integer.
  bool add_number(Json value) {
    size_t ordinal = numbers_++;
    if (next_wide_ < wide_.size() && wide_[next_wide_].first == ordinal)
      return add(wide_integer(wide_[next_wide_++].second));
    return add(std::move(value));
  }

  Json* place(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= MAX_DEPTH) {
      too_deep = true;
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
};

// 1-based line and column of the byte before `position` (nlohmann reports
// the count of bytes read, the offending one included).
std::string line_and_column(const std::string& text, size_t position) {
  size_t at = position == 0 ? 0 : std::min(position, text.size() + 1) - 1;
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

}  // namespace

Json parse(const std::string& text) {
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw ParseError("begins with a UTF-8 byte-order mark", line_and_column(text, 1));
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    long cp = text::decode_at(text, i);
    // nlohmann takes a NUL byte for the end of the input and would
    // quietly drop whatever follows it.
    if (cp == 0) {
      std::string where = line_and_column(text, at + 1);
      throw ParseError("holds a NUL byte (at " + where + ")", where);
    }
    if (cp < 0) {
      std::string where = line_and_column(text, at + 1);
      throw ParseError("is not valid UTF-8 text (at " + where + ")", where);
    }
  }
  WideIntegers wide = find_wide_integers(text);
  DomBuilder builder(wide.found);
  if (!Json::sax_parse(wide.text.empty() ? text : wide.text, &builder)) {
    if (builder.too_deep)
      throw ParseError("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels",
                       line_and_column(text, wide.too_deep_at));
    std::string where = line_and_column(text, builder.error_position);
    const char* problem = builder.error_id == 406 ? "number out of range" : "invalid JSON";
    throw ParseError(std::string(problem) + " at " + where, where);
  }
  return std::move(builder.root);
}

Json wide_integer(const std::string& digits) {
  size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
  if (digits.size() <= first || digits.find_first_not_of("0123456789", first) != std::string::npos)
    throw std::invalid_argument("not an integer's digits");
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                      WIDE_INTEGER_SUBTYPE);
}

std::optional<std::string> wide_integer_digits(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != WIDE_INTEGER_SUBTYPE) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string type_name(const Json& value) {
  return wide_integer_digits(value) ? "number" : value.type_name();
}

}  // namespace sayvel::json
