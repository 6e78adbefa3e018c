// stream_upload through the whole chain: the real recorder on the fake
// audio back-end, libFLAC encoding while recording, the dispatcher and the
// pipeline, and the streamed transcription over libcurl to a loopback
// server; only the paste and the focus test are fakes.
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/encoder.h"
#include "core/audio/live_encoder.h"
#include "core/audio/recorder.h"
#include "core/audio/wav.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/wiring.h"
#include "core/services/http.h"
#include "core/services/services.h"
#include "fake/fake_audio.h"
#include "io/encoders.h"
#include "support/fake_audio_test.h"
#include "support/fake_collaborators.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/wait.h"

namespace sayvel {
namespace {

// Runs one dictation from key press to paste and checks what reached the server. The fixture
// points the Groq address at a loopback server, turns streaming on and tells the live encoder
// which format to use. The test then holds the key, delivers synthetic sound, waits for the log
// line that marks the start of the upload, and only then releases the key. Afterwards it decodes
// the uploaded FLAC and compares its length with what was delivered. Work runs on spawned threads
// that share the fixture's mutex and are joined in TearDown.
const std::string STT = "/openai/v1/audio/transcriptions";
constexpr int K1 = 0xA5;

// The samples of a FLAC file (no MD5 check: a streamed file has none).
std::vector<std::int16_t> decode_flac(const std::string& bytes) {
  struct Read {
    const std::string* bytes = nullptr;
    std::size_t at = 0;
    std::vector<std::int16_t> samples;
  } r;
  r.bytes = &bytes;
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  // libFLAC takes plain C callbacks, so the lambdas capture nothing and reach the state through
  // the user pointer. A read of zero bytes is what ends the stream.
  auto read = [](const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* size, void* user) {
    auto& r = *static_cast<Read*>(user);
    *size = std::min(*size, r.bytes->size() - r.at);
    std::memcpy(buffer, r.bytes->data() + r.at, *size);
    r.at += *size;
    return *size ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE
                 : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  };
  auto write = [](const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                  const FLAC__int32* const channels[], void* user) {
    auto& r = *static_cast<Read*>(user);
    // blocksize counts samples per channel, and only channel 0 is kept, so the result's size is
    // the recording's length in frames.
    for (unsigned i = 0; i < frame->header.blocksize; ++i)
      r.samples.push_back(static_cast<std::int16_t>(channels[0][i]));
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  auto error = [](const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus s, void*) {
    ADD_FAILURE() << FLAC__StreamDecoderErrorStatusString[s];
  };
  // The four null callbacks are seek, tell, length and eof, which a front-to-back decode does not
  // need; the later one is metadata.
  FLAC__stream_decoder_init_stream(d, read, nullptr, nullptr, nullptr, nullptr, write, nullptr,
                                   error, &r);
  FLAC__stream_decoder_process_until_end_of_stream(d);
  FLAC__stream_decoder_finish(d);
  FLAC__stream_decoder_delete(d);
  return r.samples;
}

class StreamUploadLoopback : public testing::FakeAudioTest {
 protected:
  static void SetUpTestSuite() {
    http::init();
    encoder::use_codec_libraries();
  }
  void SetUp() override {
    FakeAudioTest::SetUp();
    dispatcher::reset_lock_state();
    auto s = testing::test_settings();
    s["stream_upload"] = true;  // "auto": FLAC to Groq
    s["history_enabled"] = false;
    settings.replace(s);
    // The source captures this and looks the format up in the settings at each call, so TearDown
    // has to clear it before the fixture goes away.
    live_encoder::set_format_source(
        [this] { return services::stt_endpoint(settings).upload_format; });
    // The two answers differ in capitals and punctuation, so the pasted text shows that it went
    // through the second request and not straight from the transcription.
    groq.reply_with([](const testing::RecordedRequest& r) {
      return r.path == STT
                 ? testing::answer(200, R"({"text":"hello there my friend"})")
                 : testing::answer(200, testing::completion_body("Hello there, my friend."));
    });
  }
  void TearDown() override {
    // Joined first, because the tasks still use the fixture, the recorder and the format source
    // that the next steps reset.
    for (auto& t : threads) t.join();
    FakeAudioTest::TearDown();
    live_encoder::set_format_source(nullptr);
    live_encoder::reset_for_tests();
  }

  testing::LoopbackServer groq;
  // Declared after groq because its initialiser needs the server's address.
  testing::ScopedEnv base{"GROQ_BASE_URL", groq.base_url()};
  testing::LogCapture logs;
  config::Settings settings{testing::test_settings()};
  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<std::string> pasted;
};

TEST_F(StreamUploadLoopback, ALongDictationGoesOutAsItIsRecordedInOneChunkedRequest) {
  wiring::Wiring w = wiring::default_wiring();
  // Every thread the core starts is joined before the test ends.
  w.spawn = [this](std::function<void()> task) {
    std::lock_guard lock(mutex);
    threads.emplace_back(std::move(task));
  };
  w.play = [](const std::string&, bool) {};
  w.preconnect = nullptr;
  w.is_remote_desktop_focused = [] { return false; };
  w.paste = [this](const std::string& text, bool) {
    std::lock_guard lock(mutex);
    pasted.push_back(text);
    return delivery::PasteResult::pasted();
  };
  w.record_history = nullptr;
  w.keep_audio = nullptr;
  w.drop_audio = nullptr;
  KeyHandlers keys = dispatcher::_make_dispatch(settings, {K1}, {}, w, 0.0);

  keys.on_press(K1);
  std::vector<float> buffer(1024);
  for (int b = 0; b < 200; ++b) {  // 4.3 s at 48 kHz
    // The phase runs on over buffer borders (b * 1024 + i), giving one unbroken sine of about 382
    // Hz at 48 kHz.
    for (std::size_t i = 0; i < buffer.size(); ++i)
      buffer[i] = 0.3f * float(std::sin(0.05 * double(b * 1024 + int(i))));
    ASSERT_TRUE(fake_audio::deliver(buffer));
  }
  fake_audio::advance(4.3);
  // This wait must come before the release: otherwise an upload made after the recording ended
  // would pass as well.
  ASSERT_TRUE(testing::eventually([&] {
    for (const std::string& m : logs.messages())
      if (m == "Streaming the recording as it is made (stream_upload)") return true;
    return false;
  })) << "the request starts while the user speaks";
  keys.on_release(K1);
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mutex);
    return !pasted.empty();
  }));

  std::vector<testing::RecordedRequest> stt;
  // The clean-up request goes to the same server, so requests are picked by path.
  for (const auto& r : groq.requests())
    if (r.path == STT) stt.push_back(r);
  ASSERT_EQ(stt.size(), 1u);
  // The length is unknown when the request starts, hence chunks and no Content-Length.
  EXPECT_EQ(stt[0].header("Transfer-Encoding").value_or(""), "chunked");
  const testing::RecordedPart* file = stt[0].part("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename, "audio.flac");
  const std::vector<std::int16_t> decoded = decode_flac(file->content);
  // 200 * 1024 = 204800 samples at 48 kHz become a third as many at 16 kHz, rounded up: 204802 / 3
  // = 68267.
  EXPECT_EQ(decoded.size(), (200u * 1024 + 2) / 3) << "the whole recording at 16 kHz";
  std::lock_guard lock(mutex);
  EXPECT_EQ(pasted, std::vector<std::string>{"Hello there, my friend."});
}

}  // namespace
}  // namespace sayvel
