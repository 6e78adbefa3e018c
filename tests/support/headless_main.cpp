// The program on the fake back-end: the real start-up sequence and the
// core's run loop, the real PortAudio probe and libcurl, no desktop. The
// run loop's order is the Linux one unless SAYVEL_FAKE_FLAVOUR says
// "windows" or "macos"; the tray waits for SIGTERM. Alerts go to standard
// error as "alert: <message>".
//
// Other switches:
// - SAYVEL_FAKE_WIZARD: "save" (the wizard saves a key and the completion
//   mark, as the real one does) or "block" (it announces itself and never
//   returns); otherwise the wizard does nothing.
// - SAYVEL_FAKE_KEYS=fail: the key listener cannot start.
// - SAYVEL_FAKE_TAP: "refused" (no event tap can be made) or "slow" (the
//   tap comes after 6 s, past the run loop's ready wait).
// - SAYVEL_FAKE_LISTEN: "refused" (Input Monitoring is not granted, and
//   asking for it does not grant it: a first launch on a Mac) or "asked"
//   (not granted until it is asked for).
// Start-up tests run it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/run_loop.h"
#include "core/base/console.h"
#include "core/services/http.h"
#include "fake/fake_backend.h"
#include "io/audio_io_portaudio.h"

namespace {

[[noreturn]] void wait_forever() {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  cv.wait(lock, [] { return false; });
  std::abort();
}

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  sayvel::app::handle_arguments(argc, argv);
  namespace fake = sayvel::fake;
  fake::on_init_io([] {
    sayvel::http::init();
    sayvel::audio_io::use_portaudio();
  });
  fake::on_show_alert([](const std::string& message) {
    std::string line = "alert: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  std::string wizard_mode = env("SAYVEL_FAKE_WIZARD");
  fake::on_show_onboarding([wizard_mode](sayvel::config::Settings&) {
    if (wizard_mode == "save") {
      sayvel::config::save_config_key("groq_api_key", "gsk_from_wizard");
      sayvel::config::save_config_key("onboarding_completed", true);
    } else if (wizard_mode == "block") {
      sayvel::console::print_line("wizard open");
      wait_forever();
    }
  });
  if (env("SAYVEL_FAKE_KEYS") == "fail") fake::set_listener_result(false);
  std::string tap = env("SAYVEL_FAKE_TAP");
  if (tap == "refused") fake::set_tap_mode(fake::TapMode::refused);
  if (tap == "slow") fake::set_tap_mode(fake::TapMode::slow, std::chrono::seconds(6));
  std::string listen = env("SAYVEL_FAKE_LISTEN");
  if (listen == "refused" || listen == "asked") {
    sayvel::permissions_mac::Status permissions;
    permissions.input_monitoring = false;
    fake::set_permission_status(permissions);
    fake::set_listen_granted_on_request(listen == "asked");
  }

  std::string flavour = env("SAYVEL_FAKE_FLAVOUR");
  sayvel::app::RunLoop run_loop = sayvel::app::main_linux;
  if (flavour == "windows") run_loop = sayvel::app::_main_windows;
  if (flavour == "macos") run_loop = sayvel::app::_main_macos;
  return sayvel::app::main(run_loop);
}
