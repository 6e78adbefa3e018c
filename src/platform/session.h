// The platform seam, session area: what start-up and shutdown ask of a
// back-end. The seam is a set of plain functions, one header per area
// (session, keys or event_tap, paste, focus, cues, dialogs, browser, tray);
// exactly one back-end is linked into an executable (src/linux/,
// src/windows/, src/macos/, or src/fake/ for tests), so a back-end that
// leaves an entry out fails to link with an undefined reference naming it.
// A back-end implements keys (a listener) or event_tap, whichever its
// platform's run loop calls. src/fake/ implements every entry: it is the
// template a new back-end starts from.
//
// Unless an entry says otherwise it may be called from any thread and
// never throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings/config.h"

namespace sayvel::platform {

// Installs the process's I/O back-ends: the HTTP library's process-wide
// set-up (http::init) and the audio back-end of the recorder, and makes
// the process-wide settings that must come before any thread (Linux: the
// malloc arena cap, GDK without OpenGL, the ALSA devices PortAudio never
// needs). Main thread, first thing, before any other thread is started
// (libcurl's global set-up and setenv are not thread-safe).
void init_io();

// Main thread, after the log and the settings are set up, before the
// wizard. Returns an exit status when the platform cannot run at all
// (Linux: no X display), having logged and reported why; nothing otherwise.
// macOS: holds off App Nap for the life of the process, and says in
// development mode that the permissions are the terminal's.
std::optional<int> start_session();

// `sayvel --press` / `--release`: tells the running instance that the
// hotkey went down or up (Linux: over its socket, linux/keys_socket.h).
// Nothing when it took the word; otherwise the message for the user.
// Main thread, first thing, before the instance lock.
std::optional<std::string> send_hotkey(bool press);

// Shows an alert titled "Sayvel" with `message`. Runs on the caller's
// thread, which is always a background thread of its own; may block until
// the user dismisses it (Windows) or return at once.
void show_alert(const std::string& message);

// Shows the first-launch wizard on the main thread and returns when its
// window is gone (finished or closed). The wizard saves through
// config::save_config_key; start-up reloads the settings afterwards.
void show_onboarding(config::Settings& config);

// macOS, after the event tap is up: asks the system whether the program
// may post the paste keys (Accessibility, with the system's prompt) and
// use the microphone, and logs and alerts once what is missing (core/
// macos/permissions_mac). Main thread; returns at once (the alerts are
// processes of their own). Nothing on the other platforms.
void check_permissions();

// Restart's relaunch: starts `command` (argv[0] is the executable's path,
// never searched in PATH) in `working_dir` (inherited when empty), as a
// process that inherits none of this process's handles or descriptors.
// POSIX: started at once. Windows: started on the relaunch thread 0.5 s
// later, in a new process group, so that this instance has let go of the
// lock by then. Throws std::runtime_error naming the program and the
// system's reason when the start fails (or, on Windows, cannot be
// scheduled). Called on the tray's thread.
void relaunch(const std::vector<std::string>& command, const std::string& working_dir);

// Start at login, the tray's check item in installed mode: whether the
// desktop starts this program at the user's login, and turning that on or
// off for the running executable. Linux: the XDG autostart entry
// (core/linux/autostart_xdg.h); Windows: the user's Run value
// (core/windows/autostart_win.h); macOS offers no item (false, and setting
// it throws). set_starts_at_login throws std::runtime_error naming what
// could not be written. Any thread.
bool starts_at_login();
void set_starts_at_login(bool on);

// The last step before the process ends after Quit, once the lock and the
// log have been let go: Windows joins the relaunch thread if Restart
// started one; nothing elsewhere. Main thread.
void wait_for_relaunch();

}  // namespace sayvel::platform
