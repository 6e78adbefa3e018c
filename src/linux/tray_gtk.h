// The Linux tray (tray_gtk.cpp) implements the seam's tray::SayvelTray:
// a StatusNotifierItem (libayatana-appindicator3, which falls back to an
// XEmbed icon where no StatusNotifierItem host runs) with the nine-item
// menu of the macOS flavour, on the GTK main loop. Quit makes run() return,
// ending any dialog still open.
#pragma once

#include "platform/tray.h"
