// The settings file's layout: the indented (4 spaces), ASCII-escaped JSON
// form with ": " after names, one member or element per line, {} and []
// for empty containers, integers as written, other numbers in the shortest
// form that reads back the same (".0" added to a bare integer form; the
// exponent form below 1e-4 and from 1e16 up, as 1e-05 and 1e+16), and a
// chosen line end (CRLF on Windows). Strings escape '"' and '\\', use
// \b \f \n \r \t, and \u00XX (lower-case hex) for every other control
// character and everything from U+007F up, with surrogate pairs above
// U+FFFF.
//
// Written by hand because nlohmann's dump does not give this form: it
// writes 1e15 as 1e+15 where the layout wants 1000000000000000.0, and an
// integer wider than 64 bits comes out of its parser as a double (or as an
// error beyond a double's range). Parsing still goes through nlohmann, by
// its SAX interface, after a first pass of our own that takes such
// integers out of the text: each is carried in the value as a tagged
// binary holding its digits (wide_integer), which the writer puts back as
// it was read. The same reader serves the settings file and the services'
// answers. Plain functions without state; any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/settings/config.h"

namespace sayvel::json_writer {

// The whole document followed by one final line end. Throws
// std::invalid_argument for what the layout cannot hold (a NaN or an
// infinity, a string that is not UTF-8, binary data other than a wide
// integer), before anything is written anywhere.
std::string write_document(const config::Json& value, const std::string& line_end);

// One number in the layout's form.
std::string format_double(double value);

// The value on one line, as the log lines show a setting that is not a
// string: compact JSON (no spaces), characters as they are, wide integers
// by their digits. Never throws (what has no JSON form is null, a byte
// that is not UTF-8 is U+FFFD).
std::string write_inline(const config::Json& value);

// Text that parse() refuses. what() describes the problem with its line and
// column ("invalid JSON at line 2, column 19"); position() is the line and
// column alone ("line 2, column 19"). Neither ever quotes the text.
class ParseError : public config::ConfigError {
 public:
  ParseError(const std::string& what, std::string position)
      : config::ConfigError(what), position_(std::move(position)) {}
  const std::string& position() const { return position_; }

 private:
  std::string position_;
};

// Parses one JSON document, keeping member order; a later duplicate name
// wins in the place of the first. Integers too wide for 64 bits keep their
// digits, at any width, so that they are written back as they were read.
// Refused, as ParseError: text that is not UTF-8, begins with a byte-order
// mark or holds a NUL byte anywhere, anything but white space after the
// document, and nesting deeper than 1000 levels.
config::Json parse(const std::string& text);

// An integer too wide for 64 bits, carried by its decimal digits (with a
// leading '-' when negative).
config::Json wide_integer(const std::string& digits);
// The digits of such a value; nothing for any other value.
std::optional<std::string> wide_integer_digits(const config::Json& value);
// The JSON type of a parsed value as nlohmann names it ("object",
// "string", ...), a wide integer being a "number".
std::string type_name(const config::Json& value);

}  // namespace sayvel::json_writer
