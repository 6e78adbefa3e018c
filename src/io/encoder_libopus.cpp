// The Opus codec of the upload encoder: libopus for the packets, libogg for
// the container (RFC 7845: an identification header, a comment header, then
// the audio pages, each with its granule position in 48 kHz samples).
// Speech at OPUS_BITRATE, variable rate, 20 ms frames, mono, complexity 5,
// at one of the rates Opus takes (the core resamples to it). The encoder's
// look-ahead is announced as the pre-skip and flushed with silence at the
// end, and the last page's granule position trims that silence again, so a
// decoder gives back exactly as many samples as went in. The samples may
// come all at once or piece by piece as they are recorded, and the pages
// can be sent as each is completed (made()).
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
  // The pages completed so far.
  std::string_view pages() const { return bytes_; }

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

// One Ogg Opus file, encoded a 20 ms frame at a time as the samples come.
// The newest packet is held back until the next one or the end, since only
// the last one carries the end's granule position and the stream's end.
class OpusStream : public StreamEncoder {
 public:
  OpusStream(int sample_rate, int source_rate)
      : frame_(static_cast<std::size_t>(sample_rate / 50)), scale_(48000 / sample_rate) {
    int error = 0;
    e_.reset(opus_encoder_create(sample_rate, 1, OPUS_APPLICATION_AUDIO, &error));
    if (!e_ || error != OPUS_OK)
      throw EncodeError(std::string("libopus could not make an encoder: ") + opus_strerror(error));
    opus_encoder_ctl(e_.get(), OPUS_SET_BITRATE(OPUS_BITRATE));
    opus_encoder_ctl(e_.get(), OPUS_SET_VBR(1));
    opus_encoder_ctl(e_.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    // Half the time of the default (10) for the same size: some 5 ms per
    // second of speech here.
    opus_encoder_ctl(e_.get(), OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(e_.get(), OPUS_GET_LOOKAHEAD(&lookahead_));
    // Granule positions and the pre-skip count 48 kHz samples.
    pre_skip_ = static_cast<ogg_int64_t>(lookahead_) * scale_;

    std::string head = "OpusHead";
    head += static_cast<char>(1);  // version
    head += static_cast<char>(1);  // channels
    put_u16(head, static_cast<unsigned>(pre_skip_));
    put_u32(head, static_cast<std::uint32_t>(source_rate));
    put_u16(head, 0);              // output gain
    head += static_cast<char>(0);  // channel mapping family
    ogg_.packet(reinterpret_cast<const unsigned char*>(head.data()), static_cast<long>(head.size()),
                0, false, true);
    std::string tags = "OpusTags";
    const std::string vendor = opus_get_version_string();
    put_u32(tags, static_cast<std::uint32_t>(vendor.size()));
    tags += vendor;
    put_u32(tags, 0);  // no comments
    ogg_.packet(reinterpret_cast<const unsigned char*>(tags.data()), static_cast<long>(tags.size()),
                0, false, true);
    pcm_.reserve(frame_);
    packet_.resize(4000);
  }

  void push(std::span<const std::int16_t> samples) override {
    total_ += samples.size();
    for (const std::int16_t s : samples) {
      pcm_.push_back(s);
      if (pcm_.size() == frame_) encode_frame();
    }
  }

  std::string finish() override {
    // Enough frames to carry the samples and to flush the look-ahead.
    const std::size_t needed = total_ + static_cast<std::size_t>(lookahead_);
    const std::size_t frames = (needed + frame_ - 1) / frame_;
    while (frames_ < frames) {
      pcm_.resize(frame_, 0);
      encode_frame();
    }
    if (held_) {
      // The last packet's granule position trims the flushing silence.
      const ogg_int64_t end = pre_skip_ + static_cast<ogg_int64_t>(total_) * scale_;
      ogg_.packet(held_packet_.data(), static_cast<long>(held_packet_.size()), end, true, false);
    }
    return ogg_.take();
  }

  std::string_view made() const override { return ogg_.pages(); }

 private:
  void encode_frame() {
    const opus_int32 size = opus_encode(e_.get(), pcm_.data(), static_cast<int>(frame_),
                                        packet_.data(), static_cast<opus_int32>(packet_.size()));
    if (size < 0) throw EncodeError(std::string("libopus failed: ") + opus_strerror(size));
    pcm_.clear();
    if (held_)
      ogg_.packet(held_packet_.data(), static_cast<long>(held_packet_.size()),
                  static_cast<ogg_int64_t>(frames_ * frame_) * scale_, false, false);
    held_packet_.assign(packet_.begin(), packet_.begin() + size);
    held_ = true;
    ++frames_;
  }

  std::unique_ptr<OpusEncoder, OpusDeleter> e_;
  OggWriter ogg_;
  const std::size_t frame_;
  const int scale_;
  opus_int32 lookahead_ = 0;
  ogg_int64_t pre_skip_ = 0;
  std::vector<opus_int16> pcm_;
  std::vector<unsigned char> packet_, held_packet_;
  bool held_ = false;
  std::size_t frames_ = 0;  // encoded so far, the held one included
  std::size_t total_ = 0;   // samples pushed
};

class OpusCodec : public Codec {
 public:
  std::string encode(std::span<const std::int16_t> samples, int sample_rate,
                     int source_rate) override {
    OpusStream stream(sample_rate, source_rate);
    stream.push(samples);
    return stream.finish();
  }
  std::unique_ptr<StreamEncoder> start(int sample_rate, int source_rate) override {
    return std::make_unique<OpusStream>(sample_rate, source_rate);
  }
};

}  // namespace

Codec& libopus_codec() {
  static OpusCodec* const codec = new OpusCodec;
  return *codec;
}

}  // namespace sayvel::encoder
