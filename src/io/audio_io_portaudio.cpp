// PortAudio implementation of the audio seam.
#include <portaudio.h>

#include "core/audio_io.h"

namespace sayvel::audio_io {

bool probe_default_input() {
  if (Pa_Initialize() != paNoError) return false;
  bool found = Pa_GetDefaultInputDevice() != paNoDevice;
  Pa_Terminate();
  return found;
}

}  // namespace sayvel::audio_io
