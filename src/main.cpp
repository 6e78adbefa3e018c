// The executable's entry: installs the I/O back-ends (before any thread
// starts: libcurl's global set-up is not thread-safe) and runs start-up.
#include "app/app.h"
#include "core/http.h"
#include "io/audio_io_portaudio.h"

int main() {
  sayvel::http::init();
  sayvel::audio_io::use_portaudio();
  return sayvel::app::main();
}
