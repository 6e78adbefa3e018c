// The cues entry of the Linux back-end: the cue's tones through the
// PortAudio player (io/playback_portaudio).
#include "io/playback_portaudio.h"
#include "platform/cues.h"

namespace sayvel::cues {

bool play_cue(const std::string& /*name*/, const std::vector<std::string>& wavs) {
  return playback::play_wavs(wavs);
}

}  // namespace sayvel::cues
