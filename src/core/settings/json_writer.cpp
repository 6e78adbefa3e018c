/*
 * Turns a JSON value into text by one recursive walk that appends to a single string, which the
 * caller gets only when the walk has finished. Two forms share the walk: the document form,
 * indented and ASCII only, throws for what it cannot hold, while the inline form puts null or
 * U+FFFD in its place. The `ascii` flag of the style selects both the escaping and that
 * strictness. Doubles go through format_double, which places the point by the decimal exponent.
 */
#include "core/settings/json_writer.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "core/base/number_text.h"
#include "core/base/text.h"

namespace sayvel::json_writer {

namespace {

using json::Json;

const char HEX_DIGITS[] = "0123456789abcdef";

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
    // decode_at moves i past the character it reads, so the start is kept here for copying the
    // original bytes below.
    size_t at = i;
    long cp = text::decode_at(text, i);
    if (cp < 0) {
      if (ascii) throw std::invalid_argument("a string is not valid UTF-8");
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Each `continue` goes on to the next character of the while loop; only the default's `break`
    // reaches the range tests below.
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
    // DEL (0x7F) is left out of this range: the ASCII form escapes it, the inline form copies it.
    // Control characters below 0x20 fall through to the escape in both forms.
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

// `level` is the depth of `value` itself: its children are indented one deeper and its closing
// bracket at `level`. The opening is not indented here, because the caller has already placed it
// after an indent or a name.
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
      // Must come before format_double, which throws for NaN and infinity.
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
      // Written without quotation marks, so that the digits are read back as a number.
      auto digits = json::wide_integer_digits(value);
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
      // Counts down so that the last element gets no comma: with three elements it is 2, 1 and 0
      // after each.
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
  // Reached only for a discarded value; every other case has returned or thrown.
  if (style.ascii) throw std::invalid_argument("a discarded value has no JSON form");
  out += "null";
}

}  // namespace

std::string format_double(double value) {
  if (!std::isfinite(value)) throw std::invalid_argument("a number is not finite");
  // The exponent is the power of ten of the first digit: 1234.5 has the digits 12345 and the
  // exponent 3.
  number_text::Shortest shortest = number_text::shortest(value);
  std::string sign = shortest.negative ? "-" : "";
  int exponent = shortest.exponent;
  const std::string& digits = shortest.digits;

  // The point appears only when a second digit follows, and the exponent has at least two digits:
  // digits 15 with exponent -7 give 1.5e-07.
  if (exponent < -4 || exponent >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    int magnitude = exponent < 0 ? -exponent : exponent;
    out += exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    return out + std::to_string(magnitude);
  }
  // Digits 25 with exponent -3 get two zeros after the point: 0.0025.
  if (exponent < 0)
    return sign + "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  // The count of digits before the point. For 1500 it is 4, so the digits 15 are padded with two
  // zeros to 1500.0; for 1234.5 it is also 4, and the point goes inside the digits.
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

}  // namespace sayvel::json_writer
