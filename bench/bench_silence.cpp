// Where the silence guard's floor sits: the level measure (core/audio/level.h)
// over recordings made the way the recorder hands them to the pipeline
// (mono, 16-bit, 16000 Hz): digital silence, room noise of several kinds
// and levels, and speech from espeak-ng at normal and quiet levels, alone
// and over room noise. Prints each recording's level, its margin to the
// floor and the guard's decision, and the speed of the measure; asserts
// nothing. Needs espeak-ng and sox (scripts/setup installs both).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/audio/level.h"
#include "core/audio/wav.h"

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<double>;  // full scale is 1.0

constexpr int RATE = 16000;
constexpr double PI = 3.14159265358979323846;

const char* const SENTENCES[] = {
    "Please move the meeting to Thursday afternoon and send the notes to the whole team.",
    "Refactor the parser so that it returns an error instead of throwing.",
};
const char* const VOICES[] = {"en", "en-us+f3"};

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file of raw signed 16-bit samples, as full-scale fractions.
Samples read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Samples out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    auto lo = static_cast<unsigned char>(bytes[2 * i]);
    auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(lo | (hi << 8)) / 32768.0;
  }
  return out;
}

double rms(const Samples& s) {
  double sum = 0;
  for (double x : s) sum += x * x;
  return s.empty() ? 0 : std::sqrt(sum / s.size());
}
double peak(const Samples& s) {
  double p = 0;
  for (double x : s) p = std::max(p, std::abs(x));
  return p;
}
double db(double x) {
  return x > 0 ? 20 * std::log10(x) : -999;
}
Samples scaled(Samples s, double gain) {
  for (double& x : s) x *= gain;
  return s;
}
Samples to_rms(const Samples& s, double dbfs) {
  return scaled(s, std::pow(10, dbfs / 20) / rms(s));
}
Samples to_peak(const Samples& s, double dbfs) {
  return scaled(s, std::pow(10, dbfs / 20) / peak(s));
}
Samples mix(Samples a, const Samples& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] += b[i];
  return a;
}

// What the recorder delivers: rounded to 16 bits, saturated.
std::vector<std::int16_t> pcm(const Samples& s) {
  std::vector<std::int16_t> out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(std::lround(s[i] * 32768.0), -32768L, 32767L));
  return out;
}

// Speech padded with a little lead-in and tail, as a held hotkey records it.
Samples speech(const fs::path& dir, const char* voice, const char* text, int n) {
  const fs::path wav = dir / ("speech" + std::to_string(n) + ".wav");
  const fs::path raw = dir / ("speech" + std::to_string(n) + ".raw");
  if (!run("espeak-ng -v '" + std::string(voice) + "' -w '" + wav.string() + "' '" + text + "'") ||
      !run("sox '" + wav.string() + "' -t raw -r 16000 -c 1 -b 16 -e signed '" + raw.string() +
           "' pad 0.3 0.4"))
    return {};
  return read_raw(raw);
}

// Room noise from sox's generators; `colour` white, pink or brown.
Samples noise(const fs::path& dir, const std::string& colour, double seconds) {
  const fs::path raw = dir / (colour + ".raw");
  if (!run("sox -n -t raw -r 16000 -c 1 -b 16 -e signed '" + raw.string() + "' synth " +
           std::to_string(seconds) + " " + colour + "noise vol 0.5"))
    return {};
  return read_raw(raw);
}

// Mains hum: 50 Hz and its odd harmonics.
Samples hum(double seconds) {
  Samples s(static_cast<std::size_t>(seconds * RATE));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / RATE;
    s[i] = std::sin(2 * PI * 50 * t) + 0.5 * std::sin(2 * PI * 150 * t) +
           0.25 * std::sin(2 * PI * 250 * t);
  }
  return s;
}

struct Row {
  std::string name;
  std::string kind;  // "reject" (must be silent), "keep" (must be sent), "" (either)
  Samples samples;
};

}  // namespace

int main() {
  using namespace sayvel;
  const fs::path dir =
      fs::temp_directory_path() / ("sayvel-bench-silence-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (!run("command -v espeak-ng") || !run("command -v sox")) {
    std::printf("espeak-ng or sox missing (scripts/setup installs them): nothing measured\n");
    return 0;
  }

  const double seconds = 10.0;
  const Samples white = noise(dir, "white", seconds), pink = noise(dir, "pink", seconds),
                brown = noise(dir, "brown", seconds);
  std::vector<Samples> voices;
  int n = 0;
  for (const char* voice : VOICES)
    for (const char* text : SENTENCES) voices.push_back(speech(dir, voice, text, n++));
  fs::remove_all(dir);
  if (white.empty() || voices.front().empty()) {
    std::printf("espeak-ng or sox failed: nothing measured\n");
    return 0;
  }

  std::vector<Row> rows;
  rows.push_back({"digital silence", "reject", Samples(seconds * RATE, 0.0)});
  {
    // One-step dither, the quietest a 16-bit converter's hiss can be.
    std::mt19937 random(7);
    Samples s(seconds * RATE);
    for (double& x : s) x = (static_cast<int>(random() % 3) - 1) / 32768.0;
    rows.push_back({"16-bit dither (+-1 step)", "reject", s});
  }
  for (double level : {-80.0, -70.0, -65.0, -60.0, -55.0, -50.0}) {
    const char* kind = level <= -60 ? "reject" : "";
    char name[64];
    for (auto [colour, source] : {std::pair{"white", &white}, {"pink", &pink}, {"brown", &brown}}) {
      std::snprintf(name, sizeof name, "%s noise, %.0f dBFS RMS", colour, level);
      rows.push_back({name, kind, to_rms(*source, level)});
    }
    std::snprintf(name, sizeof name, "hum + pink noise, %.0f dBFS RMS", level);
    rows.push_back({name, kind, to_rms(mix(to_rms(hum(seconds), 0), to_rms(pink, 0)), level)});
  }
  for (std::size_t v = 0; v < voices.size(); ++v) {
    for (double level : {-6.0, -20.0, -30.0, -40.0, -45.0, -50.0}) {
      char name[80];
      std::snprintf(name, sizeof name, "speech %zu, %.0f dBFS peak", v + 1, level);
      rows.push_back({name, level >= -40 ? "keep" : "", to_peak(voices[v], level)});
    }
    // The same level as an RMS figure (a speech level meter's reading).
    {
      char name[80];
      std::snprintf(name, sizeof name, "speech %zu, -40 dBFS RMS", v + 1);
      rows.push_back({name, "keep", to_rms(voices[v], -40)});
    }
    // Quiet speech in a room: -40 dBFS peak over -60 dBFS RMS pink noise.
    char name[80];
    std::snprintf(name, sizeof name, "speech %zu, -40 dBFS peak over -60 dBFS pink", v + 1);
    rows.push_back({name, "keep", mix(to_peak(voices[v], -40), to_rms(pink, -60))});
  }

  std::printf("floor %.1f dBFS (loudest %.0f ms window, RMS above %.0f Hz)\n\n",
              level::SILENCE_FLOOR_DBFS, level::WINDOW_SECONDS * 1000, level::HIGH_PASS_HZ);
  std::printf("%-48s %9s %9s %9s %8s %-8s %s\n", "recording", "peak dB", "RMS dB", "level dB",
              "margin", "guard", "");
  double loudest_rejected = -999, quietest_kept = 999;
  int wrong = 0;
  for (const Row& row : rows) {
    const auto samples = pcm(row.samples);
    const double measured = level::loudest_window_dbfs(samples, RATE);
    const bool silent = level::is_silent(wav::build(samples, RATE));
    const char* verdict = "";
    if (row.kind == std::string("reject")) {
      loudest_rejected = std::max(loudest_rejected, measured);
      if (!silent) verdict = "WRONG: should be rejected", ++wrong;
    } else if (row.kind == std::string("keep")) {
      quietest_kept = std::min(quietest_kept, measured);
      if (silent) verdict = "WRONG: should be sent", ++wrong;
    }
    std::printf("%-48s %9.1f %9.1f %9.1f %+8.1f %-8s %s\n", row.name.c_str(), db(peak(row.samples)),
                db(rms(row.samples)), measured, measured - level::SILENCE_FLOOR_DBFS,
                silent ? "silent" : "sent", verdict);
  }
  std::printf("\nloudest that must be rejected: %.1f dBFS (%.1f dB below the floor)\n",
              loudest_rejected, level::SILENCE_FLOOR_DBFS - loudest_rejected);
  std::printf("quietest that must be sent:    %.1f dBFS (%.1f dB above the floor)\n", quietest_kept,
              quietest_kept - level::SILENCE_FLOOR_DBFS);
  std::printf("wrong decisions: %d\n", wrong);

  // The measure's cost on a long recording (60 s, the recording limit's order).
  const auto minute = pcm(to_rms(mix(to_peak(voices[0], -20), to_rms(pink, -60)), -30));
  std::vector<std::int16_t> long_recording;
  while (long_recording.size() < 60u * RATE)
    long_recording.insert(long_recording.end(), minute.begin(), minute.end());
  long_recording.resize(60u * RATE);
  const std::string wav_bytes = wav::build(long_recording, RATE);
  const int runs = 50;
  volatile bool sink = false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) sink = sink ^ level::is_silent(wav_bytes);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("is_silent on a 60 s WAV buffer: %.2f ms per call\n", ms / runs);
  return 0;
}
