// The Linux back-end's session entries: the I/O back-ends, the route's
// start (X11 or Wayland), the alerts through the dialog process, the
// wizard and Restart's relaunch.
#include <malloc.h>

#include <cstdio>
#include <stdexcept>

#include "core/base/log.h"
#include "core/linux/autostart_xdg.h"
#include "core/services/http.h"
#include "io/audio_io_portaudio.h"
#include "io/encoders.h"
#include "linux/alsa_config.h"
#include "linux/dialogs_gtk.h"
#include "linux/keys_socket.h"
#include "linux/route.h"
#include "linux/ui_gtk.h"
#include "linux/wizard_gtk.h"
#include "platform/session.h"

namespace sayvel::platform {

void init_io() {
  // Process settings, before any thread. Every dictation runs on new
  // threads, to which glibc hands fresh malloc arenas (up to eight per
  // core) that each keep freed memory: two arenas keep the process flat.
  mallopt(M_ARENA_MAX, 2);
  ui_gtk::disable_gl_before_threads();
  alsa_config::drop_unused_pcms();
  http::init();
  audio_io::use_portaudio();
#ifdef SAYVEL_HAVE_CODECS
  encoder::use_codec_libraries();
#endif
}

std::optional<std::string> send_hotkey(bool press) {
  return keys_socket::send(press);
}

// The route (X11 or Wayland) and its connections; route.h says which.
std::optional<int> start_session() {
  return route::start();
}

// Blocks until the alert is dismissed: the caller is a thread of its own,
// and start-up ends the process only once its failure was read.
void show_alert(const std::string& message) {
  dialogs_gtk::show_alert_and_wait("Sayvel", message);
}

// The X session asks for no permission.
void check_permissions() {}

void show_onboarding(config::Settings& config) {
  wizard::show_onboarding(config);
}

bool starts_at_login() {
  return autostart::enabled(paths::current_environment());
}

void set_starts_at_login(bool on) {
  // A path the entry cannot hold was refused with its own warning.
  if (!autostart::set_enabled(paths::current_environment(), on))
    throw std::runtime_error("the program's path cannot be written into an autostart entry");
}

}  // namespace sayvel::platform
