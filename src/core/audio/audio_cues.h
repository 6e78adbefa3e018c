// The audible cues: short sine tones for "start", "stop", "lock" and
// "error", synthesised once when the module is loaded and played from
// memory. `play` returns at once and never fails; each cue plays on a
// background thread of its own through the platform's player, which the
// platform sets at start-up (until then cues are silent).
//
// Threads: play may be called from any thread; TONES is built before
// main and only read afterwards. The player runs on the cue's thread and
// may block until its sound has finished.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sayvel::audio_cues {

constexpr int TONE_RATE = 44100;

// A mono 16-bit WAV file of a sine tone at TONE_RATE whose last fifth
// fades out linearly.
std::string _make_tone(int freq_hz, int duration_ms, double volume = 0.7);

// Cue name -> its tones' WAV buffers, played in order.
using ToneTable = std::map<std::string, std::vector<std::string>>;
extern const ToneTable TONES;

// Plays the cue `name`, whose tones are `wavs` (in order, back to back),
// and returns when it has finished; false when the platform could not play
// it. The remaining buffers of a cue are skipped after a failure. The
// program installs the platform's cues::play_cue.
using Player = std::function<bool(const std::string& name, const std::vector<std::string>& wavs)>;
void set_player(Player player);

// Starts the cue `name` on a new background thread and returns. Does
// nothing (starts no thread) when `sound_on` is false or the name is not
// a cue.
void play(const std::string& name, bool sound_on = true);

}  // namespace sayvel::audio_cues
