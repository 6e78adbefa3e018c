// stream_upload: a recording's file goes to its transcription as it is
// made, once 3 s of it are encoded. Through the real dispatcher, pipeline
// and recorder on the fake audio back-end (48 kHz buffers), with a codec
// whose file is the raw 16-bit samples (the real codecs' streamed files
// are checked in tests/native/test_encoders.cpp) and a fake request that
// keeps what it was sent. Every spawned task waits in a queue and runs on
// a thread of its own when the test says, so timers and runs come in the
// order the test chooses.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/audio/encoder.h"
#include "core/audio/live_encoder.h"
#include "core/audio/recorder.h"
#include "core/audio/wav.h"
#include "core/dictation/dispatcher.h"
#include "core/dictation/upload_stream.h"
#include "core/dictation/wiring.h"
#include "core/services/services.h"
#include "core/services/stt_groq.h"
#include "fake/fake_audio.h"
#include "support/fake_audio_test.h"
#include "support/fake_collaborators.h"
#include "support/wait.h"

namespace sayvel {
namespace {

using encoder::Format;
using Lines = std::vector<std::string>;

constexpr int K1 = 0xA5;
constexpr std::size_t BUFFER = 1024;  // at 48 kHz
constexpr int THREE_SECONDS = 141;    // buffers: 3.008 s

// The file is the samples themselves, made as they are pushed.
struct RawCodec : encoder::Codec {
  std::string encode(std::span<const std::int16_t> s, int, int) override {
    return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  }
  struct Stream : encoder::StreamEncoder {
    std::string file;
    void push(std::span<const std::int16_t> s) override {
      file.append(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    }
    std::string finish() override { return file; }
    std::string_view made() const override { return file; }
  };
  std::unique_ptr<encoder::StreamEncoder> start(int, int) override {
    return std::make_unique<Stream>();
  }
};

// What the streamed requests were sent.
struct Server {
  struct Request {
    Format format = Format::wav;
    std::string language, prompt;
    std::string body;
    bool abandoned = false;
    std::optional<std::string> finished_with;  // the whole WAV
  };
  std::mutex mutex;
  std::deque<Request> requests;
  int status = 0;  // the answer's status when it is a failure

  std::size_t count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }
  Request get(std::size_t i) {
    std::lock_guard lock(mutex);
    return requests.at(i);
  }
};

struct FakeRequest : upload_stream::Transcription {
  FakeRequest(Server& s, std::size_t i) : server(s), index(i) {}
  Server& server;
  const std::size_t index;
  void audio(std::string_view bytes) override {
    std::lock_guard lock(server.mutex);
    server.requests[index].body.append(bytes);
  }
  void abandon() override {
    std::lock_guard lock(server.mutex);
    server.requests[index].abandoned = true;
  }
  std::string finish(const std::string& whole_wav) override {
    std::lock_guard lock(server.mutex);
    server.requests[index].finished_with = whole_wav;
    if (server.status) throw stt_groq::HttpStatusError(server.status);
    return "streamed " + std::to_string(server.requests[index].body.size()) + " bytes";
  }
};

class UploadStream : public testing::FakeAudioTest {
 protected:
  void SetUp() override {
    FakeAudioTest::SetUp();
    dispatcher::reset_lock_state();
    encoder::set_codec(Format::flac, &codec);
    encoder::set_codec(Format::opus, &codec);
    auto s = testing::test_settings();
    s["stream_upload"] = true;
    s["upload_format"] = "flac";
    s["cleanup_enabled"] = false;
    s["custom_words"] = config::Json::array({"Sayvel"});
    settings.replace(s);
    live_encoder::set_format_source(
        [this] { return services::stt_endpoint(settings).upload_format; });
  }
  void TearDown() override {
    run_all();
    dispatcher::reset_lock_state();
    FakeAudioTest::TearDown();
    live_encoder::set_format_source(nullptr);
    live_encoder::reset_for_tests();
    encoder::set_codec(Format::flac, nullptr);
    encoder::set_codec(Format::opus, nullptr);
  }

  wiring::Wiring make_wiring() {
    wiring::Wiring w = wiring::default_wiring();
    w.spawn = [this](std::function<void()> task) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(task));
    };
    w.play = [](const std::string&, bool) {};
    w.preconnect = nullptr;
    w.build_prompt = [](const config::Json&) { return std::string("Sayvel."); };
    w.transcribe = [this](const std::string& wav, const services::Endpoint&, const std::string&,
                          const std::string&) {
      std::lock_guard lock(mutex);
      ordinary.push_back(wav);
      return std::string("ordinary words");
    };
    w.cleanup = [](const std::string& text, const services::Endpoint&, const std::string&) {
      return text;
    };
    w.is_remote_desktop_focused = [] { return false; };
    w.paste = [this](const std::string& text, bool) {
      std::lock_guard lock(mutex);
      pasted.push_back(text);
      return delivery::PasteResult::pasted();
    };
    w.start_stream = [this](const services::Endpoint&, Format format, const std::string& language,
                            const std::string& prompt) {
      std::lock_guard lock(server.mutex);
      Server::Request r;
      r.format = format;
      r.language = language;
      r.prompt = prompt;
      server.requests.push_back(r);
      return std::make_unique<FakeRequest>(server, server.requests.size() - 1);
    };
    w.record_history = nullptr;
    w.keep_audio = nullptr;
    w.drop_audio = nullptr;
    w.notify_failure = nullptr;
    w.alert_no_mic = nullptr;
    w.alert_no_api_key = nullptr;
    return w;
  }

  KeyHandlers dispatch(bool lock_on) {
    return dispatcher::_make_dispatch(settings, {K1}, lock_on ? std::set<int>{K1} : std::set<int>{},
                                      make_wiring(), 0.0);
  }

  // Runs the queued tasks, one at a time, each on a thread of its own.
  void run_next() {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      if (tasks.empty()) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    std::thread(std::move(task)).join();
  }
  void run_all() {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
      }
      run_next();
    }
  }

  // `n` buffers of a tone (`level` 0: silence), and the fake clock on by
  // their length.
  void speak(int n, float level = 0.3f) {
    for (int b = 0; b < n; ++b) {
      std::vector<float> samples(BUFFER);
      for (std::size_t i = 0; i < BUFFER; ++i)
        samples[i] = level * float(std::sin(0.07 * double(sent * BUFFER + i)));
      ASSERT_TRUE(fake_audio::deliver(samples));
      ++sent;
    }
    fake_audio::advance(double(n) * BUFFER / 48000.0);
  }

  // The samples at 16 kHz of `buffers` buffers at 48 kHz.
  static std::size_t samples_of(std::size_t buffers) { return (buffers * BUFFER + 2) / 3; }

  // The raw codec's file of a WAV: its samples.
  static std::string file_of(const std::string& wav) { return wav.substr(wav::HEADER_SIZE); }

  Lines get_pasted() {
    std::lock_guard lock(mutex);
    return pasted;
  }
  std::size_t ordinary_uploads() {
    std::lock_guard lock(mutex);
    return ordinary.size();
  }

  RawCodec codec;
  Server server;
  config::Settings settings{testing::test_settings()};
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  Lines pasted;
  std::vector<std::string> ordinary;
  std::size_t sent = 0;
};

TEST_F(UploadStream, StartsAfterThreeSecondsOfFlacOrOpusAndCarriesTheWholeFile) {
  struct Case {
    const char* name;
    const char* format;
    bool stream_upload;
    int buffers;
    bool streams;
  };
  const Case cases[] = {
      {"flac, 3 s", "flac", true, THREE_SECONDS + 20, true},
      {"opus, 3 s", "opus", true, THREE_SECONDS + 20, true},
      {"flac, under 3 s", "flac", true, THREE_SECONDS - 4, false},
      {"wav", "wav", true, THREE_SECONDS + 20, false},
      {"stream_upload off", "flac", false, THREE_SECONDS + 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.set("upload_format", c.format);
    settings.set("stream_upload", c.stream_upload);
    const std::size_t before = server.count(), uploads = ordinary_uploads();
    KeyHandlers keys = dispatch(false);
    keys.on_press(K1);
    speak(c.buffers);
    keys.on_release(K1);
    run_all();
    if (!c.streams) {
      EXPECT_EQ(server.count(), before);
      EXPECT_EQ(ordinary_uploads(), uploads + 1);
      EXPECT_EQ(get_pasted().back(), "ordinary words");
      continue;
    }
    ASSERT_EQ(server.count(), before + 1);
    const Server::Request r = server.get(before);
    ASSERT_TRUE(r.finished_with);
    EXPECT_EQ(r.format, c.format == std::string("opus") ? Format::opus : Format::flac);
    EXPECT_EQ(r.language, "en");
    EXPECT_EQ(r.prompt, "Sayvel.");
    EXPECT_FALSE(r.abandoned);
    EXPECT_EQ(r.body, file_of(*r.finished_with)) << "the whole file, from its first byte on";
    EXPECT_EQ(ordinary_uploads(), uploads);
    EXPECT_EQ(get_pasted().back(), "streamed " + std::to_string(r.body.size()) + " bytes");
  }
}

TEST_F(UploadStream, ALockKeepsTheStreamGoingToTheLocksEnd) {
  KeyHandlers keys = dispatch(true);
  keys.on_press(K1);
  speak(THREE_SECONDS + 10);
  ASSERT_TRUE(testing::eventually([&] { return server.count() == 1; }));
  keys.on_release(K1);
  keys.on_press(K1);  // within the wait: the lock
  keys.on_release(K1);
  ASSERT_TRUE(dispatcher::is_recording_locked());
  run_all();  // the cancelled timer
  speak(100);
  keys.on_press(K1);  // the lock's end
  run_all();

  ASSERT_EQ(server.count(), 1u) << "one stream, no second request";
  const Server::Request r = server.get(0);
  ASSERT_TRUE(r.finished_with);
  EXPECT_EQ(r.body, file_of(*r.finished_with));
  EXPECT_EQ(wav::parse(*r.finished_with)->samples.size(), samples_of(sent))
      << "the locked part too";
  EXPECT_EQ(ordinary_uploads(), 0u);
  EXPECT_EQ(get_pasted(), Lines{"streamed " + std::to_string(r.body.size()) + " bytes"});
}

// A recording that ends with nothing to deliver gives its stream up; the
// answer of a request given up is never asked for.
TEST_F(UploadStream, ACancelAResetOrARecordingTooShortOrSilentAbandonsIt) {
  struct Case {
    const char* name;
    std::function<void(KeyHandlers&)> end;
    float level = 0.3f;
  };
  const Case cases[] = {
      {"cancel", [](KeyHandlers& k) { k.cancel(K1); }},
      {"reset", [](KeyHandlers&) { ASSERT_TRUE(recorder::force_reset()); }},
      {"too short",
       [this](KeyHandlers& k) {
         settings.set("min_duration", 60.0);
         k.on_release(K1);
       }},
      {"silent",
       [this](KeyHandlers& k) {
         settings.set("silence_guard", true);
         k.on_release(K1);
       },
       0.0f},
  };
  std::size_t i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.replace([] {
      auto s = testing::test_settings();
      s["stream_upload"] = true;
      s["upload_format"] = "flac";
      s["cleanup_enabled"] = false;
      return s;
    }());
    KeyHandlers keys = dispatch(false);
    keys.on_press(K1);
    speak(THREE_SECONDS + 10, c.level);
    ASSERT_TRUE(testing::eventually([&] { return server.count() == i + 1; }));
    c.end(keys);
    run_all();
    const Server::Request r = server.get(i++);
    EXPECT_TRUE(testing::eventually([&] { return server.get(i - 1).abandoned; }));
    EXPECT_FALSE(r.finished_with);
    EXPECT_EQ(ordinary_uploads(), 0u);
    EXPECT_EQ(get_pasted(), Lines{});
    EXPECT_FALSE(recorder::is_recording());
  }
}

// With early_upload on, the stream's file ends at the release and its
// answer is the early text, unless the part recorded after the release
// holds speech: then the whole recording goes as an ordinary upload.
TEST_F(UploadStream, WithEarlyUploadTheStreamEndsAtTheReleaseAndTheTailCheckApplies) {
  settings.set("early_upload", true);
  for (const bool tail_speech : {false, true}) {
    SCOPED_TRACE(tail_speech ? "speech after the release" : "silence after the release");
    const std::size_t n = server.count(), uploads = ordinary_uploads(), start = sent;
    KeyHandlers keys = dispatch(true);
    keys.on_press(K1);
    speak(THREE_SECONDS + 30);
    speak(10, 0.0f);  // the last word ends before the key comes up
    const std::size_t at_release = sent;
    // (An encoder still behind at the release leaves the stream unstarted,
    // and the early upload sends a copy instead.)
    ASSERT_TRUE(testing::eventually([&] { return server.count() == n + 1; }));
    keys.on_release(K1);
    ASSERT_EQ(tasks.size(), 2u);  // the release timer, the early transcription
    std::function<void()> timer = std::move(tasks.front());
    tasks.pop_front();
    run_next();  // the early transcription: the stream's file ends
    const Server::Request early = server.get(n);
    ASSERT_TRUE(early.finished_with);
    EXPECT_EQ(early.body, file_of(*early.finished_with));
    EXPECT_EQ(wav::parse(*early.finished_with)->samples.size(), samples_of(at_release - start))
        << "what was recorded up to the release";

    speak(10, tail_speech ? 0.3f : 0.0f);  // through the wait
    std::thread(std::move(timer)).join();
    run_all();  // the run
    EXPECT_EQ(server.count(), n + 1);
    if (tail_speech) {
      EXPECT_EQ(ordinary_uploads(), uploads + 1);
      EXPECT_EQ(wav::parse(ordinary.back())->samples.size(), samples_of(sent - start));
      EXPECT_EQ(get_pasted().back(), "ordinary words");
    } else {
      EXPECT_EQ(ordinary_uploads(), uploads);
      EXPECT_EQ(get_pasted().back(), "streamed " + std::to_string(early.body.size()) + " bytes");
    }
  }
}

// The recording of a failed stream is kept for a retry, as the WAV the
// recorder made, exactly as a failed ordinary upload's is.
TEST_F(UploadStream, AFailedStreamKeepsTheRecordingForARetry) {
  server.status = 503;
  std::vector<std::string> kept, dropped;
  wiring::Wiring w = make_wiring();
  w.keep_audio = [&](const std::string& wav) -> std::optional<std::string> {
    kept.push_back(wav);
    return "failed/1.wav";
  };
  w.drop_audio = [&](const std::string& path) { dropped.push_back(path); };
  KeyHandlers keys = dispatcher::_make_dispatch(settings, {K1}, {}, w, 0.0);
  keys.on_press(K1);
  speak(THREE_SECONDS + 20);
  keys.on_release(K1);
  run_all();
  ASSERT_EQ(server.count(), 1u);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], server.get(0).finished_with);
  EXPECT_EQ(wav::parse(kept[0])->samples.size(), samples_of(sent));
  EXPECT_EQ(dropped, Lines{});
  EXPECT_EQ(get_pasted(), Lines{});
  EXPECT_EQ(ordinary_uploads(), 0u) << "no second upload of a request the server answered";
}

}  // namespace
}  // namespace sayvel
