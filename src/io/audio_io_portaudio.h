// The PortAudio implementation of the audio seam (core/audio/audio_io.h), and
// the call that selects it for the process.
#pragma once

namespace sayvel::audio_io {

// Registers PortAudio as the process's audio back-end. Call once at
// start-up, before the banner's microphone probe; the library itself is
// initialised later, by its first use.
void use_portaudio();

// PortAudio's text for an error code, with the host API's own text added
// for an unanticipated host error.
const char* portaudio_error_text(int error);

}  // namespace sayvel::audio_io
