// The console writer. It owns standard output: log records, the banner and
// the status lines all go through it, one whole write under one mutex, so
// lines of different threads never mix inside a line.
#pragma once

#include <string>
#include <string_view>

namespace sayvel::console {

// Writes `text` as it is and flushes.
void write(std::string_view text);

// Writes `text` followed by a line end and flushes.
void print_line(std::string_view text);

// A status line: carriage return, ESC "[K", two spaces, the text. An open
// line ("Recording...") has no line end; every other one ends with one.
void status(std::string_view text, bool open = false);

// For tests: while set, everything written also goes to `capture`
// (nullptr stops it). Standard output still receives it.
void set_capture(std::string* capture);

}  // namespace sayvel::console
