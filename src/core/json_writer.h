// The settings file's layout: the indented (4 spaces), ASCII-escaped JSON
// form with ": " after names, one member or element per line, {} and []
// for empty containers, integers as written, other numbers in the shortest
// form that reads back the same (".0" added to a bare integer form; the
// exponent form below 1e-4 and from 1e16 up, as 1e-05 and 1e+16), and a
// chosen line end (CRLF on Windows). Strings escape '"' and '\\', use
// \b \f \n \r \t, and \u00XX (lower-case hex) for every other control
// character and everything from U+007F up, with surrogate pairs above
// U+FFFF.
#pragma once

#include <string>

#include "core/config.h"

namespace sayvel::json_writer {

// The whole document followed by one final line end.
std::string write_document(const config::Json& value, const std::string& line_end);

// One number in the layout's form.
std::string format_double(double value);

// Parses JSON text, keeping member order; a later duplicate name wins in
// the place of the first. Integers too wide for 64 bits keep their digits
// so that they are written back as they were read. Throws config::ConfigError
// describing the problem by line and column only.
config::Json parse(const std::string& text);

}  // namespace sayvel::json_writer
