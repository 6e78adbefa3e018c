// The platform seam, cues area: playing one audible cue. The core
// (core/audio_cues) decides when, synthesises the tones and starts a
// background thread per cue; the back-end only plays.
#pragma once

#include <string>
#include <vector>

namespace sayvel::cues {

// Plays the cue `name` ("start", "stop", "lock", "error") and returns when
// it has finished; false when it could not be played. `wavs` are the
// cue's synthesised tones (mono 16-bit WAV files), played in order, back
// to back, by the back-ends that play tones (Windows, Linux); a back-end
// with system sounds of its own (macOS) plays the sound named for `name`
// instead. Runs on the cue's own background thread; blocks.
bool play_cue(const std::string& name, const std::vector<std::string>& wavs);

}  // namespace sayvel::cues
