// The Linux back-end's session entries (the X session check, the I/O
// back-ends, the alerts through the dialog process, the wizard, Restart's
// relaunch) and the seam entries that hand over to the X11 and GTK modules
// (keys, paste, focus, cues, dialogs, browser).
#include <malloc.h>

#include <cstdio>
#include <stdexcept>

#include "core/config.h"
#include "core/http.h"
#include "core/key_routing.h"
#include "core/log.h"
#include "io/audio_io_portaudio.h"
#include "io/playback_portaudio.h"
#include "linux/alsa_config.h"
#include "linux/browser_linux.h"
#include "linux/dialog_client.h"
#include "linux/display_x11.h"
#include "linux/focus_x11.h"
#include "linux/keys_x11.h"
#include "linux/paste_x11.h"
#include "linux/ui_gtk.h"
#include "linux/ui_spawn.h"
#include "linux/wizard_linux.h"
#include "platform/cues.h"
#include "platform/dialogs.h"
#include "platform/focus.h"
#include "platform/keys.h"
#include "platform/paste.h"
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

void show_alert(const std::string& message) {
  dialog_client::show_alert("Sayvel", message);
}

void show_onboarding(config::Settings& config) {
  wizard::show_onboarding(config);
}

void relaunch(const std::vector<std::string>& command, const std::string& working_dir) {
  ui_spawn::SpawnOptions options;
  options.working_dir = working_dir;
  try {
    ui_spawn::spawn(command, options);
  } catch (const std::exception& e) {
    throw std::runtime_error(e.what());
  }
}

void wait_for_relaunch() {}

}  // namespace sayvel::platform

namespace sayvel::keys {

bool start_hotkey_listener(const std::set<int>& hotkey_codes, const Handlers& handlers) {
  key_routing::start(hotkey_codes, config::modifier_keycodes(Platform::linux),
                     {handlers.on_press, handlers.on_release, handlers.break_lock});
  return keys_x11::start();
}

void clear_hotkey_state() {
  key_routing::clear_hotkey_state();
}

}  // namespace sayvel::keys

namespace sayvel::paste {

void paste(const std::string& text, bool restore_clipboard) {
  paste_x11::paste(text, restore_clipboard);
}

}  // namespace sayvel::paste

namespace sayvel::focus {

bool is_remote_desktop_focused() {
  return focus_x11::is_remote_desktop_focused();
}

}  // namespace sayvel::focus

namespace sayvel::cues {

bool play_cue(const std::string& /*name*/, const std::vector<std::string>& wavs) {
  return playback::play_wavs(wavs);
}

}  // namespace sayvel::cues

namespace sayvel::dialogs {

settings_dialogs::DialogOps dialog_ops() {
  return dialog_client::linux_dialog_ops();
}

}  // namespace sayvel::dialogs

namespace sayvel::browser {

bool open_url(const std::string& url) {
  return linux_browser::open_url(url);
}

}  // namespace sayvel::browser
