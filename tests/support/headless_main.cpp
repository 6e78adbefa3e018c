// The program with the fake back-end: the real start-up sequence, the real
// PortAudio probe, no desktop. Its run loop announces that it listens and
// waits for SIGTERM; alerts go to standard error as "alert: <message>".
// The wizard does nothing unless SAYVEL_FAKE_WIZARD says "save" (it saves
// a key and the completion mark, as the real one does) or "block" (it
// announces itself and never returns). Start-up tests run it.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "app/app.h"
#include "core/console.h"
#include "core/http.h"
#include "core/log.h"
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

}  // namespace

int main() {
  sayvel::http::init();
  sayvel::audio_io::use_portaudio();
  sayvel::fake::on_show_alert([](const std::string& message) {
    std::string line = "alert: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  });
  const char* wizard = std::getenv("SAYVEL_FAKE_WIZARD");
  std::string wizard_mode = wizard ? wizard : "";
  sayvel::fake::on_show_onboarding([wizard_mode](sayvel::config::Settings&) {
    if (wizard_mode == "save") {
      sayvel::config::save_config_key("groq_api_key", "gsk_from_wizard");
      sayvel::config::save_config_key("onboarding_completed", true);
    } else if (wizard_mode == "block") {
      sayvel::console::print_line("wizard open");
      wait_forever();
    }
  });
  sayvel::fake::on_run([](sayvel::config::Settings&, const std::set<int>&, const std::set<int>&) {
    sayvel::log::get("sayvel").info("Listening... hold your hotkey and speak.");
    sayvel::console::print_line("  Listening... hold your hotkey and speak.");
    sayvel::console::print_line("");
    wait_forever();
  });
  return sayvel::app::main();
}
