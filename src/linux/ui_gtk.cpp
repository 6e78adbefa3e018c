#include "linux/ui_gtk.h"

#include <gtk/gtk.h>

#include <cstdlib>

namespace sayvel::ui_gtk {

namespace {
// Main thread only, so no lock.
int state = 0;  // 0 not tried, 1 usable, -1 failed
}  // namespace

void disable_gl_before_threads() {
  // GTK 3 reads GDK_GL once, in gtk_init; "disable" keeps GDK from opening
  // libGL to rank the X visuals for GL. There is no call for it, and
  // setenv is unsafe once other threads may read the environment, hence
  // the "before threads" (the start-up's first step calls it).
  setenv("GDK_GL", "disable", 0);
}

bool ensure_gtk() {
  if (state == 0) state = gtk_init_check(nullptr, nullptr) ? 1 : -1;
  return state == 1;
}

}  // namespace sayvel::ui_gtk
