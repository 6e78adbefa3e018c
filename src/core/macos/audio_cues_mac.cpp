/*
 * Looks up the sound file for a cue name and, separately, builds the argument list that plays a
 * given file.
 */
#include "core/macos/audio_cues_mac.h"

namespace sayvel::audio_cues_mac {

const std::map<std::string, std::string> SOUNDS = {
    {"start", "/System/Library/Sounds/Tink.aiff"},
    {"stop", "/System/Library/Sounds/Pop.aiff"},
    {"lock", "/System/Library/Sounds/Morse.aiff"},
    {"error", "/System/Library/Sounds/Basso.aiff"},
};

std::optional<std::string> sound_file(const std::string& name) {
  // A lookup with find lets an unknown name end as nullopt without an exception.
  auto it = SOUNDS.find(name);
  if (it == SOUNDS.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> afplay_command(const std::string& file) {
  return {AFPLAY, file};
}

}  // namespace sayvel::audio_cues_mac
