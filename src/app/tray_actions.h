// What the tray's command items do, the same for every platform's tray:
// the three settings commands on background threads of their own over
// dialogs::dialog_ops(), Restart's sequence and Quit, each as the
// platform flavour has it. The run loop hands them to the tray as
// TrayHooks::on_action; the tray back-end only shows the menu and calls it.
#pragma once

#include <functional>

#include "core/base/platform_kind.h"
#include "core/settings/config.h"
#include "platform/tray.h"

namespace sayvel::app {

// The actions of a tray over `config`, with `hooks`' recorder reset and
// relaunch command. Each runs on the tray's thread and returns at once;
// `quit` ends the tray's run (Restart and Quit call it).
//
// Restart, Windows: "Restart requested from tray menu", the recorder
// reset, platform::relaunch (which starts the program 0.5 s later), then
// Quit. Elsewhere: "Restarting Sayvel...", the lock file deleted (so the
// new instance does not find the program running), platform::relaunch at
// once, then quit; a relaunch that cannot start is logged at ERROR and
// this instance stays. Quit, Windows: "Quit requested from tray menu".
std::function<void(ui_text::MenuAction action, const std::function<void()>& quit)> tray_actions(
    Platform flavour, config::Settings& config, tray::TrayHooks hooks);

}  // namespace sayvel::app
