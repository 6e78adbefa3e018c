// The program with the fake back-end: the real start-up sequence, the real
// PortAudio probe, no desktop. Its run loop announces that it listens and
// waits for SIGTERM; alerts go to standard error. Start-up tests run it.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/app.h"
#include "core/console.h"
#include "core/http.h"
#include "io/audio_io_portaudio.h"
#include "core/log.h"
#include "fake/fake_backend.h"

int main() {
  sayvel::http::init();
  sayvel::audio_io::use_portaudio();
  sayvel::fake::on_run([](sayvel::config::Settings&, const std::set<int>&, const std::set<int>&) {
    sayvel::log::get("sayvel").info("Listening... hold your hotkey and speak.");
    sayvel::console::print_line("  Listening... hold your hotkey and speak.");
    sayvel::console::print_line("");
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
  });
  return sayvel::app::main();
}
