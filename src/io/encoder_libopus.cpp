// The Opus codec of the upload encoder: libopus for the packets, libogg for
// the container (RFC 7845: an identification header, a comment header, then
// the audio pages, each with its granule position in 48 kHz samples).
// Speech at OPUS_BITRATE, variable rate, 20 ms frames, mono, complexity 5,
// at one of the rates Opus takes (the core resamples to it). The encoder's
// look-ahead is announced as the pre-skip and flushed with silence at the
// end, and the last page's granule position trims that silence again, so a
// decoder gives back exactly as many samples as went in.
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "io/encoders.h"

namespace sayvel::encoder {

namespace {

struct OpusDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

void put_u16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put_u32(std::string& s, std::uint32_t v) {
  put_u16(s, v & 0xffff);
  put_u16(s, v >> 16);
}

// An Ogg logical stream written to memory.
class OggWriter {
 public:
  OggWriter() {
    static thread_local std::mt19937 random{std::random_device{}()};
    if (ogg_stream_init(&stream_, static_cast<int>(random() & 0x7fffffff)) != 0)
      throw EncodeError("libogg could not start a stream");
  }
  ~OggWriter() { ogg_stream_clear(&stream_); }
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  // `flush`: end the page here (the headers each have a page of their own).
  void packet(const unsigned char* data, long size, ogg_int64_t granule, bool last, bool flush) {
    ogg_packet p{};
    p.packet = const_cast<unsigned char*>(data);
    p.bytes = size;
    p.b_o_s = packets_ == 0;
    p.e_o_s = last;
    p.granulepos = granule;
    p.packetno = packets_++;
    if (ogg_stream_packetin(&stream_, &p) != 0) throw EncodeError("libogg refused a packet");
    ogg_page page;
    while (flush || last ? ogg_stream_flush(&stream_, &page) : ogg_stream_pageout(&stream_, &page))
      append(page);
  }
  std::string take() { return std::move(bytes_); }

 private:
  void append(const ogg_page& page) {
    bytes_.append(reinterpret_cast<const char*>(page.header),
                  static_cast<std::size_t>(page.header_len));
    bytes_.append(reinterpret_cast<const char*>(page.body),
                  static_cast<std::size_t>(page.body_len));
  }
  ogg_stream_state stream_{};
  ogg_int64_t packets_ = 0;
  std::string bytes_;
};

class OpusCodec : public Codec {
 public:
  std::string encode(std::span<const std::int16_t> samples, int sample_rate,
                     int source_rate) override {
    int error = 0;
    std::unique_ptr<OpusEncoder, OpusDeleter> e(
        opus_encoder_create(sample_rate, 1, OPUS_APPLICATION_AUDIO, &error));
    if (!e || error != OPUS_OK)
      throw EncodeError(std::string("libopus could not make an encoder: ") + opus_strerror(error));
    opus_encoder_ctl(e.get(), OPUS_SET_BITRATE(OPUS_BITRATE));
    opus_encoder_ctl(e.get(), OPUS_SET_VBR(1));
    opus_encoder_ctl(e.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    // Half the time of the default (10) for the same size: the encoding
    // runs after the release, some 5 ms per second of speech here.
    opus_encoder_ctl(e.get(), OPUS_SET_COMPLEXITY(5));
    opus_int32 lookahead = 0;
    opus_encoder_ctl(e.get(), OPUS_GET_LOOKAHEAD(&lookahead));
    // Granule positions and the pre-skip count 48 kHz samples.
    const int scale = 48000 / sample_rate;
    const ogg_int64_t pre_skip = static_cast<ogg_int64_t>(lookahead) * scale;

    OggWriter ogg;
    std::string head = "OpusHead";
    head += static_cast<char>(1);  // version
    head += static_cast<char>(1);  // channels
    put_u16(head, static_cast<unsigned>(pre_skip));
    put_u32(head, static_cast<std::uint32_t>(source_rate));
    put_u16(head, 0);              // output gain
    head += static_cast<char>(0);  // channel mapping family
    ogg.packet(reinterpret_cast<const unsigned char*>(head.data()), static_cast<long>(head.size()),
               0, false, true);
    std::string tags = "OpusTags";
    const std::string vendor = opus_get_version_string();
    put_u32(tags, static_cast<std::uint32_t>(vendor.size()));
    tags += vendor;
    put_u32(tags, 0);  // no comments
    ogg.packet(reinterpret_cast<const unsigned char*>(tags.data()), static_cast<long>(tags.size()),
               0, false, true);

    const std::size_t frame = static_cast<std::size_t>(sample_rate / 50);
    // Enough frames to carry the samples and to flush the look-ahead.
    const std::size_t needed = samples.size() + static_cast<std::size_t>(lookahead);
    const std::size_t frames = (needed + frame - 1) / frame;
    const ogg_int64_t end = pre_skip + static_cast<ogg_int64_t>(samples.size()) * scale;
    std::vector<opus_int16> pcm(frame);
    std::vector<unsigned char> packet(4000);
    for (std::size_t i = 0; i < frames; ++i) {
      const std::size_t at = i * frame;
      std::fill(pcm.begin(), pcm.end(), opus_int16{0});
      if (at < samples.size())
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at),
                    std::min(frame, samples.size() - at), pcm.begin());
      const opus_int32 size = opus_encode(e.get(), pcm.data(), static_cast<int>(frame),
                                          packet.data(), static_cast<opus_int32>(packet.size()));
      if (size < 0) throw EncodeError(std::string("libopus failed: ") + opus_strerror(size));
      const bool last = i + 1 == frames;
      const ogg_int64_t granule = last ? end : static_cast<ogg_int64_t>((i + 1) * frame) * scale;
      ogg.packet(packet.data(), size, granule, last, false);
    }
    return ogg.take();
  }
};

}  // namespace

Codec& libopus_codec() {
  static OpusCodec* const codec = new OpusCodec;
  return *codec;
}

}  // namespace sayvel::encoder
