// Key injection and the clipboard through the desktop portal, for Wayland
// desktops (GNOME, KDE) whose compositor lets no client type or set the
// clipboard: a RemoteDesktop session with the keyboard and the clipboard
// (org.freedesktop.portal.RemoteDesktop version 2, for ConnectToEIS, and
// org.freedesktop.portal.Clipboard). Starting it asks the user to allow
// remote control; once allowed, ConnectToEIS hands over the socket that
// the libei sender (keyboard_ei) types through, and the clipboard is
// served here: SetSelection offers the text under the wlroots route's text
// types, each SelectionTransfer is answered by writing it into the fd of
// SelectionWrite (on a thread of its own) and SelectionWriteDone.
//
// The portal never says who reads: every transfer after the chord is
// "unidentified" in the delivery rules, as on the wlroots route.
//
// Everything talks over a private connection to the session bus, served
// by a thread of its own; the session ends with it (stop, or the process's
// end).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "linux/clipboard_wayland.h"

namespace sayvel::remote_portal {

// What the portal on the session bus offers: the interfaces' versions, 0
// when absent. Nothing when there is no session bus or portal. Blocks for
// at most a few seconds (the portal may be started for it).
struct Support {
  unsigned remote_desktop = 0;
  unsigned clipboard = 0;
};
std::optional<Support> probe();

// Whether the portal has all this route needs: RemoteDesktop 2
// (ConnectToEIS) and the Clipboard.
bool usable(const Support& support);

// How long the user has to answer the portal's dialog.
inline constexpr std::chrono::seconds CONSENT_LIMIT{120};

// Creates the session with the keyboard and the clipboard and starts it,
// which asks the user (up to `consent_limit`). The socket to the EIS
// server (the caller's to close) once the user allowed the keyboard and
// the clipboard; nothing, with `why` set, when the portal failed or the
// user refused. Main thread, once per `stop`.
std::optional<int> start(std::string* why, std::chrono::milliseconds consent_limit = CONSENT_LIMIT);

// Closes the session and ends the thread (at exit; tests between runs).
void stop();

// The clipboard of the session, as clipboard_wayland's: the selection now
// (the types the portal last announced for it, read through
// SelectionRead); the text (or an earlier clipboard) set as ours; reads
// counted from count_reads; whether our offer is still the selection.
using clipboard_wayland::Contents;
using clipboard_wayland::Wait;
std::optional<Contents> read_contents(std::chrono::milliseconds time_cap, std::size_t size_cap);
std::optional<std::uint64_t> set_text(const std::string& text);
std::optional<std::uint64_t> set_contents(const Contents& contents);
void count_reads(std::uint64_t id);
Wait wait_for_read(std::uint64_t id, std::chrono::steady_clock::time_point deadline);
bool is_current(std::uint64_t id);

}  // namespace sayvel::remote_portal
