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
// writes 1e15 as 1e+15 where the layout wants 1000000000000000.0, and it
// knows nothing of the wide integers that the reader (json.h) keeps by
// their digits. Plain functions without state; any thread.
#pragma once

#include <string>

#include "core/settings/json.h"

namespace sayvel::json_writer {

// The whole document followed by one final line end. Throws
// std::invalid_argument for what the layout cannot hold (a NaN or an
// infinity, a string that is not UTF-8, binary data other than a wide
// integer), before anything is written anywhere.
std::string write_document(const json::Json& value, const std::string& line_end);

// One number in the layout's form.
std::string format_double(double value);

// The value on one line, as the log lines show a setting that is not a
// string: compact JSON (no spaces), characters as they are, wide integers
// by their digits. Never throws (what has no JSON form is null, a byte
// that is not UTF-8 is U+FFFD).
std::string write_inline(const json::Json& value);

}  // namespace sayvel::json_writer
