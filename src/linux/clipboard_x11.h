// The X clipboard (the CLIPBOARD selection) as text. X keeps no clipboard
// of its own: the owner serves its content to each client that asks, and
// with no clipboard manager running the content dies with its owner. So
// this process owns the selection itself for as long as it runs: an owner
// thread with its own connection and an unmapped window answers TARGETS,
// UTF8_STRING and text/plain;charset=utf-8 with the text last set (a
// content larger than the server's largest request incrementally, INCR,
// chunk by chunk as the requestor takes them; requests are served in
// turn with the callers' own), and
// notes the clients it gave the text to, so that the paste can tell when
// its target has read it.
//
// The entries may be called from several threads at once, from any thread
// but the owner's, and block the calling thread for at most the limits
// each one names.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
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
  // False when the earlier clipboard could not be saved at all (its
  // owner did not hand its text over in time): nothing to put back.
  bool kept = true;
};

// The whole save of an earlier clipboard, its text included.
inline constexpr std::chrono::milliseconds SAVE_LIMIT{1000};

// The text the clipboard holds now, as UTF-8: ours when we own it, else
// asked of the owner (UTF8_STRING, then Latin-1 STRING). Nothing when there
// is no owner, it offers no text, or it does not hand it over within
// SAVE_LIMIT.
std::optional<std::string> read_text();

// The text as read_text gives it, and each of KEPT_KINDS that the owner
// offers, one conversion each: the whole within SAVE_LIMIT, the kept kinds
// within its first `time_cap` and together at most `size_cap` bytes
// (checked as each chunk of a large transfer arrives); one WARNING names
// the kinds left out. Nothing when there is no owner or it gave neither
// text nor a kept kind; `kept` false (one WARNING) when the owner did not
// hand the text over within SAVE_LIMIT.
std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap);
// The same over `display`, a connection the caller has to itself.
std::optional<Contents> read_contents(Display* display, std::chrono::milliseconds time_cap,
                                      std::size_t size_cap);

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

// The text put on the clipboard for a paste, with the setting it made (a
// number that changes with every setting of ours), so that the paste can
// follow who reads it and whether it is still there. Nothing when
// set_text would give false.
std::optional<std::uint64_t> set_text_marked(const std::string& text);

// The client that a window belongs to: the server hands each client its
// own range of resource ids, so the window's id without the range's mask.
std::uint64_t client_of(unsigned long window);

// The clients given the text of `setting` so far (requests for its data,
// not for the list of targets), the clipboard manager's own left out;
// empty once the clipboard holds anything else.
std::set<std::uint64_t> readers(std::uint64_t setting);

enum class Wait { read, taken, timed_out };

// Waits, at most until `until`, for a read of the text of `setting` that
// ends the paste's wait for its target (delivery::classify_reader: a
// client of `target`, the focused window's, or any client when the focus
// is unknown, but none in `before_chord`): `read`; `taken` as soon as the
// clipboard holds anything else (another program copied, we lost it);
// `timed_out` otherwise.
Wait wait_for_target(std::uint64_t setting, const std::set<std::uint64_t>& before_chord,
                     std::optional<std::uint64_t> target,
                     std::chrono::steady_clock::time_point until);

enum class Restore { done, taken, failed };

// Puts `contents` back on the clipboard only while it still holds the
// text of `setting`: `taken` (nothing done) when another program has
// taken the clipboard since, whose copy is never overwritten; `failed`
// when the owner thread did not take it back within 5 s.
Restore restore_over(std::uint64_t setting, const Contents& contents);

// Whether this process owns the clipboard now.
bool owns_clipboard();

// Ends the owner thread, giving up the selection (tests).
void stop();

}  // namespace sayvel::clipboard_x11
