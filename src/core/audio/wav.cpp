/*
 * Turns samples into the bytes of a WAV file and back, byte by byte through shifts, so the result
 * does not depend on the host's byte order. Both builders start from the header, grow the string
 * to its final size and fill in the samples behind it. Parsing reads the same fixed offsets and
 * gives up on the first mismatch; the wholeness check builds on it and adds the exact size
 * comparisons.
 */
#include "core/audio/wav.h"

#include <cmath>
#include <cstring>

namespace sayvel::wav {

namespace {

void put_u32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = char((v >> (8 * i)) & 0xFF);
}
void put_u16(char* p, std::uint16_t v) {
  p[0] = char(v & 0xFF);
  p[1] = char(v >> 8);
}
std::uint32_t get_u32(const char* p) {
  std::uint32_t v = 0;
  // Runs from the highest byte down, so p[0] ends up lowest: 44 AC 00 00 gives 0xAC44, 44100.
  // Without the cast to uint8_t a negative char would spread its sign over the higher bits.
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(p[i]);
  return v;
}
std::uint16_t get_u16(const char* p) {
  return std::uint16_t(std::uint8_t(p[0]) | (std::uint8_t(p[1]) << 8));
}

}  // namespace

std::int16_t to_pcm16(float x) {
  // Scaled in single precision, as the float samples are.
  float v = x * 32767.0f;
  // NaN fails both comparisons below and would reach the integer cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 32767.0f) return 32767;
  if (v <= -32768.0f) return -32768;
  return std::int16_t(v);  // truncates toward zero
}

std::vector<std::int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = to_pcm16(samples[i]);
  return out;
}

std::string header(int sample_rate, std::size_t sample_count) {
  const auto data_size = std::uint32_t(sample_count * 2);
  std::string h(HEADER_SIZE, '\0');
  char* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // Counts what follows the first 8 bytes: 100 samples make 200 data bytes, so 236 here.
  put_u32(p + 4, 36 + data_size);
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_u32(p + 16, 16);
  put_u16(p + 20, 1);  // PCM
  put_u16(p + 22, 1);  // mono
  put_u32(p + 24, std::uint32_t(sample_rate));
  put_u32(p + 28, std::uint32_t(sample_rate) * 2);
  put_u16(p + 32, 2);
  put_u16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  put_u32(p + 40, data_size);
  return h;
}

std::string build(std::span<const std::int16_t> samples, int sample_rate) {
  std::string out = header(sample_rate, samples.size());
  out.resize(HEADER_SIZE + 2 * samples.size());
  char* p = out.data() + HEADER_SIZE;
  for (std::int16_t s : samples) {
    put_u16(p, std::uint16_t(s));
    p += 2;
  }
  return out;
}

std::string build_from_float(std::span<const float> samples, int sample_rate) {
  std::string out = header(sample_rate, samples.size());
  out.resize(HEADER_SIZE + 2 * samples.size());
  char* p = out.data() + HEADER_SIZE;
  for (float x : samples) {
    put_u16(p, std::uint16_t(to_pcm16(x)));
    p += 2;
  }
  return out;
}

std::optional<Pcm> parse(std::string_view bytes) {
  if (bytes.size() < HEADER_SIZE) return std::nullopt;
  const char* p = bytes.data();
  if (std::memcmp(p, "RIFF", 4) || std::memcmp(p + 8, "WAVE", 4) ||
      std::memcmp(p + 12, "fmt ", 4) || std::memcmp(p + 36, "data", 4))
    return std::nullopt;
  if (get_u32(p + 16) != 16 || get_u16(p + 20) != 1 || get_u16(p + 22) != 1 ||
      get_u16(p + 34) != 16)
    return std::nullopt;
  std::uint32_t data_size = get_u32(p + 40);
  // The length check at the top keeps this subtraction from wrapping. Bytes after the data are
  // accepted here and ignored.
  if (data_size % 2 || data_size > bytes.size() - HEADER_SIZE) return std::nullopt;
  Pcm pcm;
  pcm.sample_rate = int(get_u32(p + 24));
  pcm.samples.resize(data_size / 2);
  for (std::size_t i = 0; i < pcm.samples.size(); ++i)
    pcm.samples[i] = std::int16_t(get_u16(p + HEADER_SIZE + 2 * i));
  return pcm;
}

bool is_whole(std::string_view bytes) {
  // Must come first: it ensures the 44 bytes that the reads and subtractions below rely on.
  if (!parse(bytes)) return false;
  const char* p = bytes.data();
  return get_u32(p + 4) == bytes.size() - 8 && get_u32(p + 40) == bytes.size() - HEADER_SIZE;
}

}  // namespace sayvel::wav
