/*
 * Turns settings text into Json values and back. Reading checks the encoding first, then lets
 * nlohmann's SAX parser drive DomBuilder, which assembles the tree; writing walks the tree
 * recursively and appends to one string. An integer too wide for 64 bits travels between the two
 * as a binary value with a private subtype, made by wide_integer and recognised by
 * wide_integer_digits. Failures while reading surface as config::ConfigError, those while writing
 * as std::invalid_argument.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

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
  // 0xC0 and 0xC1 could only begin overlong forms and bytes above 0xF4 only code points past
  // U+10FFFF, so they fall through to the refusal, as does a stray continuation byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + length > text.size()) return -1;
  for (size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule out every bad form: E0 80 80 decodes to 0, below the minimum
  // of 0x800 for three bytes.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += length;
  return cp;
}

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += HEX_DIGITS[(unit >> shift) & 0xF];
}

void write_string(std::string& out, const std::string& text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    long cp = decode_utf8(text, i);
    if (cp < 0) throw std::invalid_argument("a string is not valid UTF-8");
    // In these cases "continue" resumes the while loop, skipping the general escaping below;
    // decode_utf8 has already moved past the character.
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

void write_indent(std::string& out, int level) {
  out.append(static_cast<size_t>(level) * 4, ' ');
}

// Appends the value without a leading indent or a final line end, which are the caller's job. The
// level is that of the line the value starts on, so a closing bracket lines up with that line and
// the contents sit one level deeper.
void write_value(std::string& out, const Json& value, int level, const std::string& line_end) {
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
    case Json::value_t::number_float:
      out += format_double(value.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::binary: {
      // The only binary values accepted are wide integers, written as bare digits without quotes.
      auto digits = wide_integer_digits(value);
      if (!digits) throw std::invalid_argument("binary data has no JSON form");
      out += *digits;
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      out += line_end;
      // Counts down the elements still to come, so that the last one gets no comma.
      size_t left = value.size();
      for (const auto& element : value) {
        write_indent(out, level + 1);
        write_value(out, element, level + 1, line_end);
        if (--left > 0) out += ',';
        out += line_end;
      }
      write_indent(out, level);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      out += line_end;
      size_t left = value.size();
      for (const auto& [name, member] : value.items()) {
        write_indent(out, level + 1);
        write_string(out, name);
        out += ": ";
        write_value(out, member, level + 1, line_end);
        if (--left > 0) out += ',';
        out += line_end;
      }
      write_indent(out, level);
      out += '}';
      return;
    }
    case Json::value_t::discarded:
      break;
  }
  throw std::invalid_argument("a discarded value has no JSON form");
}

// Builds the value from nlohmann's SAX events. Differs from its own DOM
// builder in two ways: a number written as an integer but too wide for 64
// bits keeps its digits, and a repeated name takes the new value in the
// place of the first.
class DomBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  size_t error_position = 0;
  int error_id = 0;
  bool too_deep = false;

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool v) override { return add(Json(v)); }
  bool number_integer(number_integer_t v) override { return add(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return add(Json(v)); }
  // nlohmann reports an integer that overflows 64 bits as a float, along with its source text.
  // Text without a point or exponent, such as 18446744073709551616, therefore keeps its digits
  // instead of being rounded to a double.
  bool number_float(number_float_t v, const string_t& text) override {
    if (text.find_first_of(".eE") == string_t::npos) return add(wide_integer(text));
    return add(Json(v));
  }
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
    // Only the position and the id are kept, because the message is put together in parse.
    // Returning false ends the parse.
    error_position = position;
    error_id = ex.id;
    return false;
  }

 private:
  // Only the innermost open container grows, so pointers to the outer
  // ones stay valid.
  std::vector<Json*> open_;
  // One pending name is enough despite nesting: a container is placed in its parent under this
  // name before its own members overwrite it.
  std::string key_;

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
    // For a repeated name operator[] returns the existing member, so {"a":1,"b":2,"a":3} ends with
    // a as 3 and no second entry.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }
  bool add(Json value) {
    place(std::move(value));
    return true;
  }
  bool open(Json container) {
    // The root container counts as a level, so 1000 may be open at once and the next is refused.
    // Stopping this way raises no parse_error event, hence the separate flag.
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

// Takes the shortest digits that read back to the same value from to_chars, then moves the decimal
// point by hand. Infinities and NaN are refused, as JSON has no form for them.
std::string format_double(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a number is not finite");
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, result.ptr);  // "-d.ddde+XX"
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  size_t e_at = sci.find('e');
  int exponent = std::stoi(sci.substr(e_at + 1));
  std::string digits = sci.substr(0, e_at);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point

  // The exponent has at least two digits here: 0.00001 becomes 1e-05.
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    int magnitude = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    return out + std::to_string(magnitude);
  }
  // 0.0015 arrives as digits 15 and exponent -3, so two zeros go between the point and the digits.
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  size_t whole = static_cast<size_t>(exponent) + 1;
  // 1500 has digits 15 and exponent 3, so it is padded to four places and becomes 1500.0. With
  // 12.5 the digits 125 outnumber the two whole places and are split below.
  if (digits.size() <= whole) return sign + digits + std::string(whole - digits.size(), '0') + ".0";
  return sign + digits.substr(0, whole) + "." + digits.substr(whole);
}

std::string write_document(const Json& value, const std::string& line_end) {
  std::string out;
  write_value(out, value, 0, line_end);
  out += line_end;
  return out;
}

Json parse(const std::string& text) {
  // nlohmann would skip the mark silently, so it has to be refused before the parser sees it.
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    throw config::ConfigError("begins with a UTF-8 byte-order mark");
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    // line_and_column expects a count that includes the offending byte, hence the one added to its
    // index.
    if (decode_utf8(text, i) < 0)
      throw config::ConfigError("is not valid UTF-8 text (at " + line_and_column(text, at + 1) +
                                ")");
  }
  DomBuilder builder;
  if (!Json::sax_parse(text, &builder)) {
    // Tested first, because a refusal for depth leaves the error position and id at zero.
    if (builder.too_deep)
      throw config::ConfigError("nesting deeper than " + std::to_string(MAX_DEPTH) + " levels");
    // 406 is nlohmann's id for a number that overflows a double, such as 1e999.
    const char* problem = builder.error_id == 406 ? "number out of range" : "invalid JSON";
    throw config::ConfigError(std::string(problem) + " at " +
                              line_and_column(text, builder.error_position));
  }
  return std::move(builder.root);
}

Json wide_integer(const std::string& digits) {
  // A minus sign is optional but at least one digit must follow, so "-" alone is refused. The size
  // of the number is not checked.
  size_t first = !digits.empty() && digits[0] == '-' ? 1 : 0;
  if (digits.size() <= first || digits.find_first_not_of("0123456789", first) != std::string::npos)
    throw std::invalid_argument("not an integer's digits");
  return Json::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()),
                      WIDE_INTEGER_SUBTYPE);
}

std::optional<std::string> wide_integer_digits(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  // The subtype tells these digits from any other binary value, which yields nullopt.
  if (!bytes.has_subtype() || bytes.subtype() != WIDE_INTEGER_SUBTYPE) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace sayvel::json_writer
