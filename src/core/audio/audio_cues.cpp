/*
 * Builds the cue table during static initialisation and plays entries from it on detached threads.
 * play() looks up the name, copies the installed player under the mutex and hands both to a new
 * thread, so the mutex covers only the player and the table needs no lock.
 */
#include "core/audio/audio_cues.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/audio/wav.h"
#include "core/base/threads.h"

namespace sayvel::audio_cues {

std::string _make_tone(int freq_hz, int duration_ms, double volume) {
  const int n = int(double(TONE_RATE) * double(duration_ms) / 1000.0);
  // The first 80% stays at full volume. For 1200 Hz and 120 ms, n is 5292 and f is 4233, so the
  // last 1059 samples fade from 1.0 to about 0.001. With n above zero, f is always below n, so the
  // fade never divides by zero.
  const int f = int(double(n) * 0.8);
  std::vector<std::int16_t> samples(std::size_t(n > 0 ? n : 0));
  for (int i = 0; i < n; ++i) {
    double fade = i < f ? 1.0 : 1.0 - double(i - f) / double(n - f);
    double value =
        ((volume * fade) * 32767.0) *
        std::sin((((2.0 * std::numbers::pi) * double(freq_hz)) * double(i)) / double(TONE_RATE));
    double t = std::trunc(value);
    // Matters only for a volume above 1.0; at 0.7 the peak is about 22936. Converting an
    // out-of-range double to int16 would be undefined.
    if (t > 32767.0) t = 32767.0;
    if (t < -32768.0) t = -32768.0;
    samples[std::size_t(i)] = std::int16_t(t);
  }
  return wav::build(samples, TONE_RATE);
}

const ToneTable TONES = {
    {"start", {_make_tone(1200, 120)}},
    {"stop", {_make_tone(700, 180)}},
    {"lock", {_make_tone(1200, 90), _make_tone(1600, 90)}},
    {"error", {_make_tone(350, 220)}},
};

namespace {
std::mutex g_mutex;
Player g_player;
}  // namespace

void set_player(Player player) {
  std::lock_guard lock(g_mutex);
  g_player = std::move(player);
}

void play(const std::string& name, bool sound_on) {
  if (!sound_on) return;
  auto cue = TONES.find(name);
  if (cue == TONES.end()) return;
  Player player;
  {
    std::lock_guard lock(g_mutex);
    // Copied so that the lock is not held while a sound plays; set_player() can then swap the
    // player without waiting for it.
    player = g_player;
  }
  if (!player) return;
  try {
    // The references point into TONES, not at the caller's `name`, which may be gone before the
    // thread runs.
    threads::start_detached([player = std::move(player), &name = cue->first, &wavs = cue->second] {
      try {
        player(name, wavs);
      } catch (...) {
      }
    });
  } catch (...) {
    // No thread to be had: the cue stays silent.
  }
}

}  // namespace sayvel::audio_cues
