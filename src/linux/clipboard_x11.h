// The X clipboard (the CLIPBOARD selection) as text. X keeps no clipboard
// of its own: the owner serves its content to each client that asks, and
// with no clipboard manager running the content dies with its owner. So
// this process owns the selection itself for as long as it runs: an owner
// thread with its own connection and an unmapped window answers TARGETS,
// UTF8_STRING and text/plain;charset=utf-8 with the text last set.
//
// Both entries block the calling thread (any thread but the owner's) for
// at most about a second and may be called from several threads at once.
#pragma once

#include <optional>
#include <string>

namespace sayvel::clipboard_x11 {

// The text the clipboard holds now, as UTF-8: ours when we own it, else
// asked of the owner (UTF8_STRING, then Latin-1 STRING). Nothing when there
// is no owner, it offers no text, or it does not answer within a second.
std::optional<std::string> read_text();

// Makes this process the clipboard owner with `text`. False when there is
// no display or the server did not give us the selection.
bool set_text(const std::string& text);

// Whether this process owns the clipboard now.
bool owns_clipboard();

// Ends the owner thread, giving up the selection (tests).
void stop();

}  // namespace sayvel::clipboard_x11
