// Cue playback through PortAudio on the default output device (the Linux
// back-end's cue player). Each call plays on the calling thread, which is
// the cue's own thread, and holds the audio library's lease while its
// stream is open, so a device refresh waits for a cue instead of cutting
// it off.
#pragma once

#include <string>
#include <vector>

namespace sayvel::playback {

// Silence around a cue: a sound server drops the first and last tens of
// milliseconds of a short stream while it opens and drains.
constexpr double LEAD_IN_SECONDS = 0.12;
constexpr double TAIL_SECONDS = 0.2;

// Plays mono 16-bit WAV buffers (all of one rate) back to back in one
// stream, with the silence above around them, and returns when they have
// been played. False, silently, when a buffer is not such a file, there is
// no output device or the library fails. Blocks; call on a cue thread.
bool play_wavs(const std::vector<std::string>& wavs);

}  // namespace sayvel::playback
