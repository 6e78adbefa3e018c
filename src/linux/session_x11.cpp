// The Linux back-end's session entries: the I/O back-ends, the X session
// check, the alerts through the dialog process, the wizard and Restart's
// relaunch.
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
#include "linux/display_x11.h"
#include "linux/ui_gtk.h"
#include "linux/wizard_gtk.h"
#include "platform/session.h"

namespace sayvel::platform {
namespace {

constexpr const char* NO_DISPLAY_MESSAGE =
    "No X display \u2014 Sayvel needs an X11 session (DISPLAY is not set or cannot be opened)";

}  // namespace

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

std::optional<int> start_session() {
  // Before any other Xlib call of the process: every X-talking thread
  // (keys, clipboard owner, paste, focus, GTK) relies on it.
  display::init_threads();
  if (!display::open()) {
    log::get("sayvel").error(NO_DISPLAY_MESSAGE);
    log::flush();
    std::string text = std::string(NO_DISPLAY_MESSAGE) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return std::nullopt;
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
