// The quoted-literal form of a text, as the log shows a transcript: the
// text between single quotation marks (double ones when it holds a single
// quotation mark and no double one), with a backslash before a backslash
// and before the enclosing mark, \n \r \t for line feed, carriage return
// and tab, \xhh, \uhhhh or \Uhhhhhhhh for every other character that is not
// printable, and every printable character unchanged (UTF-8 in, UTF-8 out).
// This is the literal form of the scripting languages' repr(), so a log
// reader can paste it back into one. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace sayvel::py_repr {

// Printable: not a control, format, surrogate, private-use, unassigned,
// line- or paragraph-separator character, and not a space other than the
// ASCII space (Unicode 14.0).
bool is_printable(char32_t c);

// The quoted literal of `utf8`.
std::string quote(std::string_view utf8);

}  // namespace sayvel::py_repr
