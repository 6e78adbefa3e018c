#include "linux/ui_gtk.h"

#include <gtk/gtk.h>

namespace sayvel::ui_gtk {

namespace {
// Main thread only, so no lock.
int state = 0;  // 0 not tried, 1 usable, -1 failed
}  // namespace

bool ensure_gtk() {
  if (state == 0) state = gtk_init_check(nullptr, nullptr) ? 1 : -1;
  return state == 1;
}

}  // namespace sayvel::ui_gtk
