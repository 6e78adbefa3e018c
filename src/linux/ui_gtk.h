// GTK start-up for the tray and the wizard: one gtk_init for the process,
// on the main thread.
#pragma once

namespace sayvel::ui_gtk {

// Initialises GTK once; true when it is usable (a display could be
// opened). Main thread only.
bool ensure_gtk();

}  // namespace sayvel::ui_gtk
