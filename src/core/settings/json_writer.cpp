#include "core/settings/json_writer.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/number_text.h"

namespace sayvel::json_writer {

namespace {

using config::Json;

// Deeper nesting is refused when reading: the writer and nlohmann's copy
// both recurse once per level.
constexpr size_t MAX_DEPTH = 1000;

// The binary subtype that marks a wide integer's digits.
constexpr std::uint64_t WIDE_INTEGER_SUBTYPE = 0x57;

const char HEX_DIGITS[] = "0123456789abcdef";

// Decodes one UTF-8 sequence at `i` (strict: no overlong forms, no
// surrogates, nothing above U+10FFFF). Returns the code point and moves
// `i` past it, or returns -1 and leaves `i` alone.
long decode_utf8(const std::string& text, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t length;
  long cp;
  long min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (i + length > text.size()) return -1;
  for (size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += length;
  return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xF];
}

// The layout's form (`ascii`): everything outside printable ASCII is a
// \u escape, and text that is not UTF-8 is refused. The inline form keeps
// the characters as they are and puts U+FFFD for a byte that is not UTF-8.
void write_string(std::string& out, const std::string& text, bool ascii) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    size_t at = i;
    long cp = decode_utf8(text, i);
    if (cp < 0) {
      if (ascii) throw std::invalid_argument("a string is not valid UTF-8");
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (!ascii && cp >= 0x7F) {
      out.append(text, at, i - at);
    } else if (cp < 0x10000) {
      append_u_escape(out, static_cast<unsigned>(cp));
    } else {
      unsigned v = static_cast<unsigned>(cp - 0x10000);
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out += '"';
}

// The indented layout, or the inline form of the log lines.
struct Style {
  std::string line_end;
  bool indented;
  bool ascii;
  const char* name_separator;
};

void write_indent(std::string& out, const Style& style, int level) {
  if (style.indented) out.append(static_cast<size_t>(level) * 4, ' ');
}

void write_value(std::string& out, const Json& value, int level, const Style& style) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float: {
      double v = value.get<double>();
      if (!style.ascii && !std::isfinite(v)) {
        out += "null";
        return;
      }
      out += format_double(v);
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>(), style.ascii);
      return;
    case Json::value_t::binary: {
      auto digits = wide_integer_digits(value);
      if (digits) {
        out += *digits;
        return;
      }
      if (style.ascii) throw std::invalid_argument("binary data has no JSON form");
      out += "null";
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      out += style.line_end;
      size_t left = value.size();
      for (const auto& element : value) {
        write_indent(out, style, level + 1);
        write_value(out, element, level + 1, style);
        if (--left > 0) out += ',';
        out += style.line_end;
      }
      write_indent(out, style, level);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      out += style.line_end;
      size_t left = value.size();
      for (const auto& [name, member] : value.items()) {
        write_indent(out, style, level + 1);
        write_string(out, name, style.ascii);
        out += style.name_separator;
        write_value(out, member, level + 1, style);
        if (--left > 0) out += ',';
        out += style.line_end;
      }
      write_indent(out, style, level);
      out += '}';
      return;
    }
    case Json::value_t::discarded:
      break;
  }
  if (style.ascii) throw std::invalid_argument("a discarded value has no JSON form");
  out += "null";
}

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

std::string format_double(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a number is not finite");
  number_text::Shortest shortest = number_text::shortest(value);
  std::string sign = shortest.negative ? "-" : "";
  int exponent = shortest.exponent;
  const std::string& digits = shortest.digits;

  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    int magnitude = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    return out + std::to_string(magnitude);
  }
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string write_document(const Json& value, const std::string& line_end) {
  std::string out;
  write_value(out, value, 0, Style{line_end, true, true, ": "});
  out += line_end;
  return out;
}

std::string write_inline(const Json& value) {
  std::string out;
  write_value(out, value, 0, Style{"", false, false, ":"});
  return out;
}

Json parse(const std::string& text) {
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw ParseError("begins with a UTF-8 byte-order mark", line_and_column(text, 1));
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    long cp = decode_utf8(text, i);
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

}  // namespace sayvel::json_writer
