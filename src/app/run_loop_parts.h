// Pieces shared by the run loops of every flavour (run_loop.cpp,
// run_loop_macos.cpp); not for other modules.
#pragma once

#include <memory>

#include "core/base/platform_kind.h"
#include "core/dictation/key_handlers.h"
#include "core/dictation/watchdog.h"
#include "core/settings/config.h"

namespace sayvel::app {

// Made once per process and kept for its life: the key back-end, the
// watchdog and their threads hold on to them.
KeyHandlers& entries_slot();
std::unique_ptr<watchdog::Watchdog>& watchdog_slot();

// The "Listening..." log line, its console line and the empty line.
void announce_listening();

// The tray on the main thread until Quit.
void run_tray(Platform flavour, config::Settings& config);

}  // namespace sayvel::app
