// The X clipboard (the CLIPBOARD selection) as text. X keeps no clipboard
// of its own: the owner serves its content to each client that asks, and
// with no clipboard manager running the content dies with its owner. So
// this process owns the selection itself for as long as it runs: an owner
// thread with its own connection and an unmapped window answers TARGETS,
// UTF8_STRING and text/plain;charset=utf-8 with the text last set, and
// counts the clients it gave the text to, so that the paste can tell when
// its target has read it.
//
// The entries may be called from several threads at once, from any thread
// but the owner's, and block the calling thread for at most the limits
// each one names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sayvel::clipboard_x11 {

// The kinds of an earlier clipboard that the paste keeps besides its text
// and puts back: an image, a file list, HTML.
inline constexpr const char* KEPT_KINDS[] = {"image/png", "text/uri-list", "text/html"};

// A clipboard's contents: its text (when it has one) and the kept kinds
// it offered, each by its target name with the owner's bytes.
struct Contents {
  std::string text;
  bool has_text = true;
  std::vector<std::pair<std::string, std::string>> extra;
};

// The text the clipboard holds now, as UTF-8: ours when we own it, else
// asked of the owner (UTF8_STRING, then Latin-1 STRING). Nothing when there
// is no owner, it offers no text, or it does not answer within a second:
// each request to the owner (each of the two forms, each chunk of a large
// text) is given a second.
std::optional<std::string> read_text();

// The text as read_text gives it, and each of KEPT_KINDS that the owner
// offers, one conversion each, all within `time_cap` (past it only the
// text is kept, logged at INFO) and together at most `size_cap` bytes (a
// kind that would pass it is left out, logged at INFO). Nothing when there
// is no owner or it gave neither text nor a kept kind.
std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap);

// Makes this process the clipboard owner with `text`: the owner thread
// takes the selection, and the caller waits for it up to 5 s (it waits
// only for the server's answer, which comes at once unless the server is
// stuck). False when there is no display, the server did not give us the
// selection, or the 5 s ran out.
bool set_text(const std::string& text);

// The same with every kind of `contents` served (the text only when it
// has one); the clipboard manager is handed the same set on Quit.
bool set_contents(const Contents& contents);

// Hands the clipboard to the clipboard manager, when one runs and this
// process owns the clipboard, so that the text outlives the process: asks
// the manager to save it (ICCCM CLIPBOARD_MANAGER, SAVE_TARGETS) and
// serves its requests until it answers, at most `limit`. True when the
// manager saved it; false, at once, when there is nothing to hand over or
// no manager, or after `limit` (logged at WARNING). Called on Quit and
// Restart, before the process ends.
bool hand_to_manager(std::chrono::milliseconds limit);

// How many times the text set last or earlier has been given to a client
// other than the clipboard manager (requests for its data, not for the
// list of targets), since the process started. The paste notes the count
// before its chord and waits for it to grow.
std::uint64_t text_reads();

// Waits until text_reads() exceeds `after`, at most until `until`; true
// when it did.
bool wait_for_read(std::uint64_t after, std::chrono::steady_clock::time_point until);

// Whether this process owns the clipboard now.
bool owns_clipboard();

// Ends the owner thread, giving up the selection (tests).
void stop();

}  // namespace sayvel::clipboard_x11
