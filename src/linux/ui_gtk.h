// GTK start-up for the tray and the wizard: one gtk_init for the process,
// on the main thread, and the settings GDK must see before it.
#pragma once

namespace sayvel::ui_gtk {

// Tells GDK (through its GDK_GL variable, unless the user set one) not to
// probe OpenGL: the program and its dialog process draw no GL, and the
// probe alone maps the GL driver stack (tens of MB resident with a
// software renderer). It changes the environment, so it must run before
// the process starts any thread; the processes it starts inherit it.
// Never fails.
void disable_gl_before_threads();

// Initialises GTK once; true when it is usable (a display could be
// opened). Main thread only.
bool ensure_gtk();

}  // namespace sayvel::ui_gtk
