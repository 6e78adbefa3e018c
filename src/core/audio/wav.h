// 16-bit PCM and the in-memory WAV file that the speech service receives
// and the cue player plays: the canonical 44-byte little-endian RIFF/WAVE
// header (one "fmt " chunk, one "data" chunk, nothing else) followed by
// the samples. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sayvel::wav {

constexpr std::size_t HEADER_SIZE = 44;

// One sample: x * 32767 truncated toward zero, saturated to
// -32768..32767 (1.0 -> 32767, -1.0 -> -32767, 1.5 -> 32767,
// -1.5 -> -32768). A NaN becomes 0.
std::int16_t to_pcm16(float x);
std::vector<std::int16_t> to_pcm16(std::span<const float> samples);

// The 44-byte header of a mono 16-bit PCM file of `sample_count` samples.
std::string header(int sample_rate, std::size_t sample_count);

// A complete mono 16-bit WAV file.
std::string build(std::span<const std::int16_t> samples, int sample_rate);

// The same, converting float samples on the way (no intermediate array).
std::string build_from_float(std::span<const float> samples, int sample_rate);

// A mono 16-bit PCM file read back: its rate and samples. Nothing when the
// bytes are not such a file with the canonical header.
struct Pcm {
  int sample_rate = 0;
  std::vector<std::int16_t> samples;
};
std::optional<Pcm> parse(std::string_view bytes);

// Whether `bytes` parse as such a file whose header's sizes account for
// every byte: a file cut short (a full disk) or grown is not whole.
bool is_whole(std::string_view bytes);

}  // namespace sayvel::wav
