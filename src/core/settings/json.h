// The JSON value type of the settings and the services' answers, and its
// reader. The settings file's layout needs integers wider than 64 bits read
// back as they were written, which nlohmann's parser does not do (such an
// integer comes out as a double, or as an error beyond a double's range).
// Parsing still goes through nlohmann, by its SAX interface, after a first
// pass of our own that takes such integers out of the text: each is carried
// in the value as a tagged binary holding its digits (wide_integer), which
// the writer (json_writer.h) puts back as it was read. The same reader
// serves the settings file and the services' answers. Plain functions
// without state; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace sayvel::json {

// Objects keep their members in the order they were read or set.
using Json = nlohmann::ordered_json;

// Text that parse() refuses. what() describes the problem with its line and
// column ("invalid JSON at line 2, column 19"); position() is the line and
// column alone ("line 2, column 19"). Neither ever quotes the text.
class ParseError : public std::runtime_error {
 public:
  ParseError(const std::string& what, std::string position)
      : std::runtime_error(what), position_(std::move(position)) {}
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
Json parse(const std::string& text);

// An integer too wide for 64 bits, carried by its decimal digits (with a
// leading '-' when negative).
Json wide_integer(const std::string& digits);
// The digits of such a value; nothing for any other value.
std::optional<std::string> wide_integer_digits(const Json& value);
// The JSON type of a parsed value as nlohmann names it ("object",
// "string", ...), a wide integer being a "number".
std::string type_name(const Json& value);

}  // namespace sayvel::json
