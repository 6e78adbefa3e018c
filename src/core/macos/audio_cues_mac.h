// The macOS cues: each cue is a system sound file played by the
// command-line player afplay (src/macos/cues_afplay.mm starts it with its
// output sent to the null device and reaps it when it ends).
//
// Constant data; any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sayvel::audio_cues_mac {

inline constexpr const char* AFPLAY = "/usr/bin/afplay";

// Cue name -> system sound file.
extern const std::map<std::string, std::string> SOUNDS;

// The sound file of a cue; nothing for a name that is not a cue.
std::optional<std::string> sound_file(const std::string& name);

// afplay <file>.
std::vector<std::string> afplay_command(const std::string& file);

}  // namespace sayvel::audio_cues_mac
