// The executable's entry: installs the I/O back-ends (before any thread
// starts: libcurl's global set-up is not thread-safe) and runs start-up.
#include "app/app.h"
#include "core/http.h"
#include "io/audio_io_portaudio.h"
#if defined(__linux__)
#include "io/playback_portaudio.h"
#endif

int main() {
  sayvel::http::init();
  sayvel::audio_io::use_portaudio();
#if defined(__linux__)
  // Linux plays the synthesised cues itself, through PortAudio.
  sayvel::playback::use_portaudio_cues();
#endif
  return sayvel::app::main();
}
