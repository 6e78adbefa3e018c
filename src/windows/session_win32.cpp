// Session entries of the Windows back-end: the I/O back-ends, the alert
// and the first-launch wizard. Restart's relaunch is in relaunch_win32.cpp.
#include "core/services/http.h"
#include "io/audio_io_portaudio.h"
#include "io/encoders.h"
#include "platform/session.h"
#include "windows/ui_win32.h"
#include "windows/win32.h"
#include "windows/wizard_win32.h"

namespace sayvel::platform {

namespace {

// MB_OK | MB_ICONINFORMATION: one OK button, not topmost.
constexpr UINT ALERT_TYPE = 0x40;

}  // namespace

void init_io() {
  http::init();
  audio_io::use_portaudio();
#ifdef SAYVEL_HAVE_CODECS
  encoder::use_codec_libraries();
#endif
}

std::optional<int> start_session() {
  // Nothing to connect to: the console, the lock and the log are set up by
  // the start-up sequence itself.
  return std::nullopt;
}

void show_alert(const std::string& message) {
  ui_win32::message_box(nullptr, win::widen(message), L"Sayvel", ALERT_TYPE);
}

// Windows asks for no permission.
void check_permissions() {}

void show_onboarding(config::Settings& config) {
  wizard_win32::show_onboarding(config);
}

}  // namespace sayvel::platform
