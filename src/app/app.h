// The program's entry and its start-up sequence: the I/O back-ends, console, single-instance
// lock, log, settings, first-launch gate, hotkeys, the termination handler,
// the banner and the start-up warnings, then the platform run loop.
// Also the two alerts that other modules raise.
#pragma once

#include <set>
#include <string>

#include "core/base/platform_kind.h"
#include "core/settings/config.h"

namespace sayvel::app {

// The whole start-up sequence. Never returns: after the run loop returns
// (the tray's Quit) it lets go of the lock and ends the process with
// status 0 without running static destructors under live background
// threads; a refused lock, a start-up failure, an unknown hotkey and
// SIGTERM end it too.
int main();

// Answers the command-line options (core/ui/command_line: --help,
// --version, a usage error) and ends the process when there are any;
// returns when there are none. First thing in the executable's main.
void handle_arguments(int argc, char** argv);

// The same with another run loop in place of the platform's own (the
// start-up tests run every flavour's order on the fake back-end).
using RunLoop = void (*)(config::Settings& config, const std::set<int>& hotkey_codes,
                         const std::set<int>& lock_codes);
int main(RunLoop run_loop);

// The banner lines 1-9 (each followed by a line end), for a platform.
std::string banner_text(const config::Settings& config, Platform platform);

// Prints the banner and probes the microphone.
void _print_banner(const config::Settings& config);

// The log line of a start that runs (the run loop writes it once it
// listens); the log of a start that never wrote it is continued by the
// next start rather than kept as sayvel.log.1.
inline constexpr const char* LISTENING_MESSAGE = "Listening... hold your hotkey and speak.";

// The alert texts.
extern const std::string NO_MIC_MESSAGE;
std::string no_api_key_message();

// Show the alert on the calling thread (which returns when it is dismissed
// on Windows, at once elsewhere).
void _alert_no_mic();
void _alert_no_api_key();

// Starts `alert` on a background thread of its own, so nobody waits for
// the user.
void start_alert_thread(void (*alert)());

}  // namespace sayvel::app
