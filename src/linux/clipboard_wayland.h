// The clipboard on wlroots compositors, through wlr data-control, which
// sets and reads the selection with no surface of ours focused. The text
// is offered under explicit text types only (a guessed type such as
// "application/vnd.hp-HPGL" is pasted by nobody), and each request for it
// is served on a thread of its own, so that a slow reader never holds up
// the compositor's events.
//
// data-control never says who reads: a read after the paste chord is
// taken as the target's ("unidentified" in the delivery rules), as a
// clipboard history's read would be.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sayvel::clipboard_wayland {

inline constexpr const char* TEXT_TYPES[] = {"text/plain;charset=utf-8", "UTF8_STRING",
                                             "text/plain", "TEXT", "STRING"};
// The kinds of an earlier clipboard kept besides its text, as on X11.
inline constexpr const char* KEPT_KINDS[] = {"image/png", "text/uri-list", "text/html"};
// The whole save of an earlier clipboard, its text included.
inline constexpr std::chrono::milliseconds SAVE_LIMIT{1000};

struct Contents {
  std::optional<std::string> text;
  std::vector<std::pair<std::string, std::string>> extra;  // kind, bytes
  // False when the owner did not hand its text over within SAVE_LIMIT.
  bool kept = true;
};

// Takes the seat's data-control device. Main thread, once, after
// wayland::connect and before wayland::start_dispatch.
void start();

// The selection now: its text and the kept kinds it offers, the kinds
// within `time_cap` and `size_cap` together (one WARNING names those left
// out). Nothing when the selection is empty or offers neither. Blocks up
// to SAVE_LIMIT.
std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap);

// Puts `text` (or, for a restore, `contents`) on the clipboard; returns the
// id of the offer, once the compositor has taken it. Nothing when it could
// not be set.
std::optional<std::uint64_t> set_text(const std::string& text);
std::optional<std::uint64_t> set_contents(const Contents& contents);

// From now on reads of offer `id` count for `wait_for_read`.
void count_reads(std::uint64_t id);

enum class Wait { read, taken, timed_out };

// Waits until offer `id` is read (after count_reads), or replaced by
// another program's selection, or `deadline`.
Wait wait_for_read(std::uint64_t id, std::chrono::steady_clock::time_point deadline);

// Whether offer `id` is still the selection.
bool is_current(std::uint64_t id);

}  // namespace sayvel::clipboard_wayland
