// Which server, model and key the settings choose for the transcription
// and the clean-up, and when a missing Groq key matters; the servers' kept
// connections.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/services/http.h"
#include "core/services/llm_cleanup.h"
#include "core/services/services.h"
#include "core/services/stt_groq.h"

namespace sayvel {
namespace {

using config::Json;

// Stands for a server the user named. The tests only compare it as text or have it count as not
// Groq, so nothing needs to listen there.
const std::string LOCAL = "http://127.0.0.1:8080/v1/audio/transcriptions";

// Each row gives the address, model, key and Groq flag expected together. The default model is
// kept for a named server too: with only stt_url set, the model is still turbo while the key is
// empty.
TEST(Services, SettingsChooseTheServerModelAndKey) {
  const std::string groq = services::groq_stt_url();
  const std::string turbo = services::GROQ_STT_MODEL;
  struct Case {
    const char* name;
    Json settings;
    services::Endpoint want;
  };
  const std::vector<Case> cases = {
      {"nothing new: Groq with the Groq key",
       {{"groq_api_key", "gsk"}},
       {groq, turbo, "gsk", true}},
      {"blank new settings count as absent",
       {{"groq_api_key", "gsk"}, {"stt_url", ""}, {"stt_model", ""}, {"stt_api_key", nullptr}},
       {groq, turbo, "gsk", true}},
      {"Groq with a key and model of its own",
       {{"groq_api_key", "gsk"}, {"stt_api_key", "own"}, {"stt_model", "whisper-large-v3"}},
       {groq, "whisper-large-v3", "own", true}},
      // The Groq key never goes to another server.
      {"another server without a key",
       {{"groq_api_key", "gsk"}, {"stt_url", LOCAL}},
       {LOCAL, turbo, "", false}},
      {"another server with its key",
       {{"groq_api_key", "gsk"}, {"stt_url", LOCAL}, {"stt_api_key", "local-key"}},
       {LOCAL, turbo, "local-key", false}},
      {"the address exactly as written",
       {{"stt_url", "HTTP://Host:1/a/../b?x=1 "}},
       {"HTTP://Host:1/a/../b?x=1 ", turbo, "", false}},
      {"an address that is not text is no address, and not Groq",
       {{"groq_api_key", "gsk"}, {"stt_url", 8080}},
       {"", turbo, "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Settings settings(c.settings);
    const auto got = services::stt_endpoint(settings);
    EXPECT_EQ(got.url, c.want.url);
    EXPECT_EQ(got.model, c.want.model);
    EXPECT_EQ(got.api_key, c.want.api_key);
    EXPECT_EQ(got.groq, c.want.groq);
  }
}

// The two services are chosen apart. A named speech server leaves the clean-up on Groq with the
// Groq key, and a named clean-up server without a key of its own gets an empty one.
TEST(Services, CleanUpHasItsOwnSettingsOfTheSameShape) {
  config::Settings groq(Json{{"groq_api_key", "gsk"}, {"stt_url", LOCAL}});
  auto got = services::cleanup_endpoint(groq);
  EXPECT_EQ(got.url, services::groq_llm_url());
  EXPECT_EQ(got.model, services::GROQ_LLM_MODEL);
  EXPECT_EQ(got.api_key, "gsk");
  EXPECT_TRUE(got.groq);

  config::Settings local(Json{{"groq_api_key", "gsk"},
                              {"cleanup_url", "http://localhost:11434/v1/chat/completions"},
                              {"cleanup_model", "llama3.2"}});
  got = services::cleanup_endpoint(local);
  EXPECT_EQ(got.url, "http://localhost:11434/v1/chat/completions");
  EXPECT_EQ(got.model, "llama3.2");
  EXPECT_EQ(got.api_key, "");
  EXPECT_FALSE(got.groq);
}

// In this table a null means that the key is left out, so that row expects the same as the empty
// object. Of the values that are set, false, 0 and the empty string turn the clean-up off.
TEST(Services, CleanUpIsOnUnlessSetToABlankValue) {
  const std::vector<std::pair<Json, bool>> cases = {{nullptr, true}, {true, true}, {false, false},
                                                    {0, false},      {"", false},  {1, true}};
  EXPECT_TRUE(services::cleanup_enabled(config::Settings(Json::object())));
  for (const auto& [value, enabled] : cases) {
    SCOPED_TRACE(value.dump());
    Json s = Json::object();
    if (!value.is_null()) s["cleanup_enabled"] = value;
    EXPECT_EQ(services::cleanup_enabled(config::Settings(s)), enabled);
  }
}

// The banner's warning and the start-up alert ask this.
TEST(Services, TheGroqKeyIsNeededWhileAServiceInUseWouldTakeIt) {
  // One service is enough to make the answer true: it must be on, go to Groq and have no key of
  // its own. With only stt_api_key set, speech no longer needs the Groq key but the clean-up still
  // does; adding cleanup_api_key makes it false.
  struct Case {
    const char* name;
    Json settings;
    bool uses;
  };
  const std::vector<Case> cases = {
      {"defaults", Json::object(), true},
      {"local speech, Groq clean-up", {{"stt_url", LOCAL}}, true},
      {"local speech, clean-up off", {{"stt_url", LOCAL}, {"cleanup_enabled", false}}, false},
      {"local speech and clean-up", {{"stt_url", LOCAL}, {"cleanup_url", LOCAL}}, false},
      {"Groq for both, each with its own key",
       {{"stt_api_key", "a"}, {"cleanup_api_key", "b"}},
       false},
      {"Groq speech with its own key, Groq clean-up on the Groq key", {{"stt_api_key", "a"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(services::uses_groq_key(config::Settings(c.settings)), c.uses);
  }
}

// "auto" (and any value that names no format) is FLAC for Groq and WAV for
// a server the user named, whose formats are unknown; a build without FLAC
// sends WAV to Groq as well.
TEST(Services, TheUploadFormatIsChosenForTheServerUnlessSet) {
  // Its output is empty because the test checks which format is chosen, not encoded audio. Being
  // registered is all it has to do.
  struct NoCodec : encoder::Codec {
    std::string encode(std::span<const std::int16_t>, int, int) override { return ""; }
  } flac;
  struct Case {
    Json value;
    bool named_server;
    bool flac_built;
    encoder::Format format;
  };
  using F = encoder::Format;
  // A value that names a format wins over both the server and the build, in capitals too: "OPUS"
  // gives opus for a named server. "mp3" and the number 7 name none, so they fall back to the
  // automatic choice, FLAC for Groq.
  const Case cases[] = {
      {nullptr, false, true, F::flac}, {"auto", false, true, F::flac},
      {"AUTO", false, true, F::flac},  {"mp3", false, true, F::flac},
      {7, false, true, F::flac},       {nullptr, true, true, F::wav},
      {"auto", true, true, F::wav},    {nullptr, false, false, F::wav},
      {"wav", false, true, F::wav},    {"flac", true, true, F::flac},
      {"OPUS", true, true, F::opus},   {"opus", false, false, F::opus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + (c.named_server ? " named server" : " Groq") +
                 (c.flac_built ? "" : ", no FLAC"));
    // The codec table outlives the call, so each row sets it again before asking for the endpoint.
    // A null codec plays the build without FLAC.
    encoder::set_codec(F::flac, c.flac_built ? &flac : nullptr);
    Json s = Json::object();
    if (!c.value.is_null()) s["upload_format"] = c.value;
    if (c.named_server) s["stt_url"] = LOCAL;
    const config::Settings settings(s);
    EXPECT_EQ(services::stt_endpoint(settings).upload_format, c.format);
  }
  // The registered codec is a local of this test, so it has to be taken out before it is
  // destroyed. The checks above are EXPECTs, which do not return early, so a failed row still gets
  // here.
  encoder::set_codec(F::flac, nullptr);
}

// The ending /audio/transcriptions is replaced by /models and a query is dropped. An address
// without that ending, such as /inference, gives an empty string rather than a guess.
TEST(Services, TheModelListSitsBesideTheTranscriptionEndpoint) {
  EXPECT_EQ(services::models_url("https://api.example.test/openai/v1/audio/transcriptions"),
            "https://api.example.test/openai/v1/models");
  EXPECT_EQ(services::models_url("http://127.0.0.1:8080/v1/audio/transcriptions?x=1"),
            "http://127.0.0.1:8080/v1/models");
  EXPECT_EQ(services::models_url("http://127.0.0.1:8080/inference"), "");
  EXPECT_EQ(services::models_url(""), "");
}

// Connections whose every request is answered 200, except those the test
// marks as finding their kept connection dead.
struct ScriptedConnections {
  // The id is the order of opening, from 0, and is also the body of the answer, so a test can tell
  // which connection served a request.
  struct Connection : http::Connection {
    ScriptedConnections* owner;
    int id;
    Connection(ScriptedConnections* o, int i) : owner(o), id(i) {}
    http::Response perform(const http::Request& request) override {
      std::lock_guard lock(owner->mutex);
      // Noted before the stale check, so that attempts which fail are in the list as well.
      owner->sent.push_back(std::to_string(id) + " " + request.url);
      if (owner->stale.count(id)) throw http::StaleConnectionError("closed while idle");
      return {200, std::to_string(id)};
    }
  };
  std::mutex mutex;
  int opened = 0;
  // Ids whose requests throw. A connection not yet opened can be marked in advance, since the ids
  // are predictable.
  std::set<int> stale;
  std::vector<std::string> sent;

  ScriptedConnections() {
    // The factory is global and holds a pointer to this object, which is why the destructor
    // removes it.
    http::set_connection_factory([this]() -> std::unique_ptr<http::Connection> {
      std::lock_guard lock(mutex);
      return std::make_unique<Connection>(this, opened++);
    });
  }
  ~ScriptedConnections() { http::set_connection_factory(nullptr); }
};

TEST(HttpPool, ADeadKeptConnectionCostsOneResendOnAFreshOneAndNoMore) {
  ScriptedConnections c;
  // Declared after c and so destroyed before it, because the connections the pool keeps point back
  // to c.
  http::Pool pool(1);
  http::Request r;
  r.url = "http://x/a";
  EXPECT_EQ(pool.send(r).body, "0");
  {
    // The lock is released before the next send: perform takes the same mutex, which is not
    // recursive, and would deadlock.
    std::lock_guard lock(c.mutex);
    c.stale = {0};
  }
  r.url = "http://x/b";
  EXPECT_EQ(pool.send(r).body, "1") << "sent again on a fresh connection";
  EXPECT_EQ(pool.send(r).body, "1") << "which the pool keeps";
  {
    std::lock_guard lock(c.mutex);
    // Connection 1 is the one kept and 2 is the one the resend will open, so both attempts of a
    // single send fail.
    c.stale = {1, 2};
  }
  EXPECT_THROW(pool.send(r), http::ConnectError) << "a fresh one that dies too is the failure";
  std::lock_guard lock(c.mutex);
  // Four sends make six attempts: one, then two with the resend, then one, then two for the send
  // that throws.
  EXPECT_EQ(c.sent, (std::vector<std::string>{"0 http://x/a", "0 http://x/b", "1 http://x/b",
                                              "1 http://x/b", "1 http://x/b", "2 http://x/b"}));
}

// The returned references are compared by address. Scheme, host and port tell the servers apart;
// the path and the case of the letters do not.
TEST(HttpPool, OnePoolPerServerForEveryCaller) {
  http::Pool& groq = http::pool_for("https://api.example.test/openai/v1/audio/transcriptions");
  EXPECT_EQ(&http::pool_for("HTTPS://API.example.test/openai/v1/chat/completions"), &groq);
  EXPECT_NE(&http::pool_for("https://api.example.test:8443/openai/v1/chat/completions"), &groq);
  EXPECT_NE(&http::pool_for("http://api.example.test/openai/v1/chat/completions"), &groq);
}

TEST(HttpStream, TheTextAroundAStreamedPartMakesTheWholeBody) {
  // The file's content holds a line break and two dashes, much like the start of a boundary line,
  // and has to come through unchanged.
  const std::vector<http::Part> parts = {{"model", "whisper", "", ""},
                                         {"file", "AUDIO\r\n--x", "a.flac", "audio/flac"},
                                         {"language", "en", "", ""}};
  // The streamed part is tried as the first, the middle and the last one, since the text before
  // and after it differs each time.
  for (const std::size_t streamed : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    const auto [before, after] = http::multipart_around(parts, streamed, "BOUND");
    EXPECT_EQ(before + parts[streamed].content + after, http::multipart_body(parts, "BOUND"))
        << "streamed part " << streamed;
  }
}

TEST(HttpStream, AReaderGetsEveryByteOnceThenTheEndOrTheAbandon) {
  using State = http::BodyStream::State;
  using std::chrono::milliseconds;
  // Smaller than the six bytes written, so the reader needs at least two reads to get them all.
  char buffer[4];
  {
    http::BodyStream body;
    // With nothing written and no time to wait, the read reports waiting, which is distinct from
    // the end.
    EXPECT_EQ(body.read(0, buffer, 4, milliseconds(0)).state, State::waiting);
    std::thread writer([&] {
      body.write("abcdef");
      body.finish();
      body.write("late");
    });
    std::string got;
    for (;;) {
      // The reader keeps its own position and passes it in: after "abcd" it asks from offset 4.
      // The ten seconds are only the limit of one wait.
      const auto chunk = body.read(got.size(), buffer, sizeof buffer, milliseconds(10000));
      if (chunk.state == State::finished) break;
      ASSERT_EQ(chunk.state, State::data);
      got.append(buffer, chunk.size);
    }
    // The thread uses body by reference, so it must end before body goes out of scope.
    writer.join();
    EXPECT_EQ(got, "abcdef") << "nothing after the end";
    EXPECT_EQ(body.read(2, buffer, 2, milliseconds(0)).size, 2u) << "read again from anywhere";
    body.abandon();
    EXPECT_FALSE(body.abandoned()) << "a finished body stays finished";
  }
  http::BodyStream body;
  body.write("ab");
  std::thread quitter([&] { body.abandon(); });
  // Offset 2 is just past "ab", so there is no data to return, and the read ends with the abandon
  // whether that comes before or during the wait.
  EXPECT_EQ(body.read(2, buffer, 4, milliseconds(10000)).state, State::abandoned);
  quitter.join();
  // Once the body is abandoned, even the bytes already written are no longer handed out.
  EXPECT_EQ(body.read(0, buffer, 4, milliseconds(0)).state, State::abandoned);
}

}  // namespace
}  // namespace sayvel
