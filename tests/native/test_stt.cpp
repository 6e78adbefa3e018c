// The transcription client against the loopback server: the multipart form
// as the server parses it, the answers it accepts, and each failure type.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "core/audio/encoder.h"
#include "core/audio/wav.h"
#include "core/services/stt_groq.h"
#include "io/encoders.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/secret_guard.h"

namespace sayvel {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::ScopedEnv;

// Calls the transcription client over real HTTP and checks three sides of each call: the request
// the server received, the returned text or the exception type, and the log lines. The fixture
// points GROQ_BASE_URL at its own server, so a test sets a reply, calls transcribe and reads the
// request back. Tests that need another target start a second server, override the variable for a
// scope, or pass an Endpoint with its own address. Codecs are process-wide state, so the tests
// that use them install them first.
const std::string KEY = "gsk_stt_SECRET_0123456789";
// Registered during static initialisation, before the tests run; KEY stands above it so that it is
// already built. GoogleTest takes ownership of the environment object.
const auto* const guard =
    ::testing::AddGlobalTestEnvironment(new testing::SecretNeverLogged({KEY}));

// The explicit length 20 keeps the zero bytes, at which a plain literal would be cut. With the
// 1000 filler bytes this makes the 1020 that the log lines report. NUL, 0xff and 0xfe also show
// that the form carries binary data unchanged.
const std::string WAV =
    std::string("RIFF\x24\x00\x00\x00WAVEfmt \0\x01\xff\xfe", 20) + std::string(1000, '\x7f');

// Gives each test a fresh server, address override and log capture. The order of the members
// matters: base reads the server's address, so server must be built before it, and it is destroyed
// after it.
class Stt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::init(); }
  LoopbackServer server;
  ScopedEnv base{"GROQ_BASE_URL", server.base_url()};
  LogCapture log;
};

TEST_F(Stt, SendsTheFormToTheTranscriptionPath) {
  // The extra x_groq member must not disturb the reading of the text.
  server.reply(testing::answer(200, R"({"text":"hello","x_groq":{"id":"1"}})"));
  EXPECT_EQ(stt_groq::transcribe(WAV, KEY, "de", "Kubernetes, Grafana."), "hello");

  const auto got = server.last_request();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/openai/v1/audio/transcriptions");
  EXPECT_EQ(got.header("Authorization"), "Bearer " + KEY);
  ASSERT_TRUE(got.header("Content-Type"));
  EXPECT_EQ(got.header("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
  // Four text fields and the file.
  ASSERT_EQ(got.parts.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"model", "whisper-large-v3-turbo"},
      {"language", "de"},
      {"response_format", "json"},
      {"prompt", "Kubernetes, Grafana."}};
  // A text field must carry neither a filename nor a content type, since a server may take a part
  // that has them for a file.
  for (const auto& [name, value] : fields) {
    SCOPED_TRACE(name);
    const auto* part = got.part(name);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->content, value);
    EXPECT_EQ(part->filename, "");
    EXPECT_EQ(part->content_type, "");
  }
  const auto* file = got.part("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  EXPECT_EQ(file->content, WAV);

  // The whole log is compared, so an additional line would fail too. Sizes, model and language
  // appear in it, but not the prompt or the transcribed words.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO Sending 1020 bytes to Groq STT (model=whisper-large-v3-turbo, "
                             "lang=de)",
                             "INFO Transcription: 1020 bytes in -> 5 chars out"}));
}

TEST_F(Stt, EmptyPromptLeavesThePromptPartOut) {
  // Leaves out language and prompt to test the defaults, "en" and an empty prompt.
  stt_groq::transcribe(WAV, KEY);
  const auto got = server.last_request();
  EXPECT_FALSE(got.part("prompt"));
  ASSERT_TRUE(got.part("language"));
  EXPECT_EQ(got.part("language")->content, "en");
  EXPECT_EQ(got.parts.size(), 4u);
}

TEST_F(Stt, AnswerTextIsTrimmedAndCountedInCharacters) {
  struct Case {
    std::string body;
    std::string text;
    int chars;
  };
  // The second case trims an ideographic space in front and a no-break space and newline behind.
  // What remains is 8 characters but 14 bytes in UTF-8, so a byte count would fail. Its literal is
  // split before the "e" because that letter is a hex digit and would join the \x9f escape. An
  // answer without "text" counts as an empty transcription, not as a failure.
  const std::vector<Case> cases = {
      {R"({"text":"  hello world\n"})", "hello world", 11},
      {"{\"text\":\"\\u3000 gr\\u00fc\\u00dfe \\u65e5\\u672c\\u00a0\\n\"}",
       "gr\xc3\xbc\xc3\x9f"
       "e \xe6\x97\xa5\xe6\x9c\xac",
       8},
      {R"({"segments":[]})", "", 0},
      {R"({"text":""})", "", 0},
      {R"({"text":" \n\t "})", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Three cases expect the same "0 chars" line, so one left over from an earlier case must not
    // satisfy the check.
    log.clear();
    server.reply(testing::answer(200, c.body));
    EXPECT_EQ(stt_groq::transcribe(WAV, KEY), c.text);
    EXPECT_TRUE(
        log.contains("Transcription: 1020 bytes in -> " + std::to_string(c.chars) + " chars out"));
  }
}

TEST_F(Stt, MissingKeyFailsWithoutRequestOrLog) {
  try {
    stt_groq::transcribe(WAV, "");
    ADD_FAILURE() << "no failure";
  } catch (const stt_groq::MissingApiKeyError& e) {
    EXPECT_STREQ(e.what(), "Groq API key is required for transcription");
  }
  // The key is checked before anything else happens: no request goes out and not even the
  // "Sending" line is logged.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(Stt, ErrorStatusCarriesTheCodeAndSkipsTheBody) {
  for (int status : {400, 401, 429, 500, 503}) {
    SCOPED_TRACE(status);
    log.clear();
    // The body would be a valid transcription, so a client that looked at it before the status
    // would return text instead of throwing.
    server.reply(testing::answer(status, R"({"text":"should not be read"})"));
    try {
      stt_groq::transcribe(WAV, KEY);
      ADD_FAILURE() << "no failure";
    } catch (const stt_groq::HttpStatusError& e) {
      EXPECT_EQ(e.status(), status);
    }
    // Just the "Sending" line: a failed call must not log a "Transcription:" line.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("Sending ", 0), 0u);
  }
}

// Each is an other failure whose text tells what was wrong in the
// product's words, with a position but never a quote of the answer.
TEST_F(Stt, UnusableAnswersAreOtherFailures) {
  const std::string NOT_JSON = "Groq STT answer was not valid JSON at ";
  struct Case {
    std::string body;
    std::string what;
  };
  // Positions count from 1 and name the first character that cannot belong to the JSON. "not json"
  // breaks at column 2, where "null" would need a "u". The half answer has 24 characters, so its
  // end is column 25. In the fourth case the first object fills columns 1 to 14 and the second
  // begins at 16. The s suffix keeps the bytes after the NUL in the third, and the 30-digit number
  // is still reported as a number although it fits no 64-bit integer.
  const std::vector<Case> cases = {
      {"not json", NOT_JSON + "line 1, column 2"},
      {"{\"text\": \"half an answer", NOT_JSON + "line 1, column 25"},
      {"{\"text\": \"ok\"}\n\0{\"text\": \"half an answer\"}"s, NOT_JSON + "line 2, column 1"},
      {"{\"text\": \"ok\"} {\"text\": \"half an answer\"}", NOT_JSON + "line 1, column 16"},
      {"", NOT_JSON + "line 1, column 1"},
      {R"({"text": 42})", "\"text\" in Groq STT answer is number, not a string"},
      {R"({"text": 123456789012345678901234567890})",
       "\"text\" in Groq STT answer is number, not a string"},
      {R"({"text": null})", "\"text\" in Groq STT answer is null, not a string"},
      {R"(["text"])", "Groq STT answer is not a JSON object"},
      {R"("hello")", "Groq STT answer is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.reply(testing::answer(200, c.body));
    try {
      stt_groq::transcribe(WAV, KEY);
      ADD_FAILURE() << "no failure";
    } catch (const stt_groq::OtherTranscriptionError& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
  // The log is not cleared between the cases, so this covers the whole loop: a bad answer must not
  // pass for an empty transcription.
  EXPECT_FALSE(log.contains("Transcription: 1020 bytes in -> 0 chars out"));
}

// The exception a call throws, as its most derived type's check.
template <typename Error>
void expect_failure(const std::function<void()>& call) {
  // The expected type is caught first; another standard exception is reported with its text
  // instead of ending the test. The message must say something and must not contain the key.
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_STRNE(e.what(), "");
    EXPECT_EQ(std::string(e.what()).find(KEY), std::string::npos);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "wrong failure type: " << e.what();
  }
}

TEST_F(Stt, UnreachableServiceIsAConnectionFailure) {
  // Overrides the fixture's address until the end of the test, with a port on which nothing
  // listens.
  ScopedEnv closed("GROQ_BASE_URL", "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  expect_failure<stt_groq::ConnectionFailedError>([] { stt_groq::transcribe(WAV, KEY); });
}

TEST_F(Stt, UntrustedCertificateIsAConnectionFailure) {
  // The process id keeps test processes that run side by side out of each other's certificate
  // files.
  const auto dir =
      std::filesystem::temp_directory_path() / ("sayvel-stt-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto [cert, key] = testing::make_self_signed_cert(dir.string());
  LoopbackServer tls(cert, key);
  ScopedEnv to_tls("GROQ_BASE_URL", tls.base_url());
  expect_failure<stt_groq::ConnectionFailedError>([] { stt_groq::transcribe(WAV, KEY); });
  // The handshake fails before the request is written, so neither the key nor the audio reaches
  // the server.
  EXPECT_EQ(tls.request_count(), 0u);

  // The failure says what went wrong with TLS, for the line beside the
  // connection failure's: here a certificate nobody vouches for, and a
  // server that does not speak TLS at all.
  auto tls_cause = [](const std::string& base) {
    // The override lasts for one call. A call that ends in any way but a connection failure yields
    // none.
    ScopedEnv to("GROQ_BASE_URL", base);
    try {
      stt_groq::transcribe(WAV, KEY);
    } catch (const stt_groq::ConnectionFailedError& e) {
      return e.tls();
    } catch (...) {
    }
    return http::TlsProblem::none;
  };
  EXPECT_EQ(tls_cause(tls.base_url()), http::TlsProblem::untrusted);
  std::string plain = server.base_url();
  EXPECT_EQ(tls_cause("https" + plain.substr(plain.find(':'))), http::TlsProblem::handshake);
  std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  EXPECT_EQ(tls_cause(closed), http::TlsProblem::none);
  std::filesystem::remove_all(dir);
}

TEST_F(Stt, NoAnswerAfterConnectingIsAnOtherFailureAfterTheAnswerTimeout) {
  server.reply(testing::hang());
  const auto start = std::chrono::steady_clock::now();
  expect_failure<stt_groq::OtherTranscriptionError>([] {
    // The second duration is the limit on waiting for the answer, shortened here so that the test
    // takes about a second.
    stt_groq::transcribe(WAV, KEY, "en", "", {500ms, 1000ms});
  });
  // Only a lower bound is checked, so a slow machine cannot fail the test. The single request
  // shows that a timeout does not lead to a resend.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Stt, FailuresShareOneBase) {
  server.reply(testing::answer(401));
  // A refused key and a missing key throw different types, and a caller can catch both as
  // TranscriptionError.
  EXPECT_THROW(stt_groq::transcribe(WAV, KEY), stt_groq::TranscriptionError);
  EXPECT_THROW(stt_groq::transcribe(WAV, ""), stt_groq::TranscriptionError);
}

// Another OpenAI-compatible server: its address as written (any path and
// query, the scheme in either case), its model, and its key or none.
TEST_F(Stt, AnotherServerGetsItsOwnAddressModelAndKeyOrNoKey) {
  // The fixture's server still stands in for Groq, so its request count at the end of the loop
  // shows whether anything went to the wrong place.
  LoopbackServer local;
  local.reply(testing::answer(200, R"({"text":" offline words "})"));
  struct Case {
    std::string url;
    std::string key;
  };
  const std::vector<Case> cases = {
      {local.url("/v1/audio/transcriptions"), ""},
      {"HTTP://127.0.0.1:" + std::to_string(local.port()) + "/inference?lang=auto", "local-key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    log.clear();
    // The last field is false here and true in the Groq endpoints further down. With it, an empty
    // key is accepted and the request simply has no Authorization header.
    const services::Endpoint service{c.url, "ggml-base.en", c.key, false};
    EXPECT_EQ(stt_groq::transcribe(WAV, service, "en", ""), "offline words");
    const auto got = local.last_request();
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(local.port()) + got.target,
              "http" + c.url.substr(4));
    if (c.key.empty())
      EXPECT_EQ(got.header_count("Authorization"), 0u);
    else
      EXPECT_EQ(got.header("Authorization"), "Bearer " + c.key);
    ASSERT_TRUE(got.part("model"));
    EXPECT_EQ(got.part("model")->content, "ggml-base.en");
    ASSERT_TRUE(got.part("file"));
    EXPECT_EQ(got.part("file")->content, WAV);
    // "offline words" without its outer spaces is 13 characters. The log calls the service "STT
    // server" instead of Groq.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "INFO Sending 1020 bytes to STT server (model=ggml-base.en, lang=en)",
                  "INFO Transcription: 1020 bytes in -> 13 chars out"}));
  }
  EXPECT_EQ(server.request_count(), 0u);

  // Its failures name it, not Groq.
  local.reply(testing::answer(503));
  try {
    stt_groq::transcribe(WAV, services::Endpoint{local.url("/x"), "m", "", false}, "en", "");
    ADD_FAILURE() << "no failure";
  } catch (const stt_groq::HttpStatusError& e) {
    EXPECT_EQ(e.status(), 503);
    EXPECT_STREQ(e.what(), "STT server returned HTTP 503");
  }
  local.reply(testing::answer(200, "<html>"));
  try {
    stt_groq::transcribe(WAV, services::Endpoint{local.url("/x"), "m", "", false}, "en", "");
    ADD_FAILURE() << "no failure";
  } catch (const stt_groq::OtherTranscriptionError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("STT server answer was not valid JSON at ", 0), 0u);
  }
}

// A real recording's WAV: 0.5 s of a tone at 16 kHz.
std::string tone_wav() {
  // The sign flips every 20 samples, a period of 40, which makes a 400 Hz square wave at 16 kHz.
  // The encoders need a well-formed WAV, which the WAV constant is not, and so regular a signal
  // gets smaller when encoded.
  std::vector<std::int16_t> samples(8000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(8000 * ((i / 20) % 2 ? 1 : -1));
  return wav::build(samples, 16000);
}

TEST_F(Stt, TheUploadFormatNamesTheFileAndARefusalSendsTheRecordingOnceMoreAsWav) {
  encoder::use_codec_libraries();
  const std::string wav = tone_wav();
  const std::string OK = R"({"text":"hello"})";
  struct Case {
    const char* what;
    encoder::Format format;
    testing::Reply first;  // the answer to the first upload
    bool wav_again;        // a second request, as WAV
    const char* filename;  // of the first upload
    const char* type;
    const char* magic;
  };
  // The cases show when a refusal leads to a second upload. A 415 is enough by itself, even with
  // an empty object as its body; a 400 counts only when its text is about the file type or audio
  // format, be it JSON or plain text.
  const std::vector<Case> cases = {
      {"flac taken", encoder::Format::flac, testing::answer(200, OK), false, "audio.flac",
       "audio/flac", "fLaC"},
      {"opus taken", encoder::Format::opus, testing::answer(200, OK), false, "audio.opus",
       "audio/ogg", "OggS"},
      {"flac refused with 415", encoder::Format::flac, testing::answer(415, "{}"), true,
       "audio.flac", "audio/flac", "fLaC"},
      {"opus refused with a 400 about the file", encoder::Format::opus,
       testing::answer(400, R"({"error":{"message":"File must be one of [wav]"}})"), true,
       "audio.opus", "audio/ogg", "OggS"},
      {"flac refused with a 400 naming the file types", encoder::Format::flac,
       testing::answer(400,
                       R"({"error":{"message":"file must be one of the following types: )"
                       R"([mp3 mp4 mpeg mpga m4a wav webm]","type":"invalid_request_error"}})"),
       true, "audio.flac", "audio/flac", "fLaC"},
      {"flac refused with a 400 in plain text about the format", encoder::Format::flac,
       testing::answer(400, "Unsupported audio format"), true, "audio.flac", "audio/flac", "fLaC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so that its request list holds only this case's uploads.
    LoopbackServer groq;
    ScopedEnv at{"GROQ_BASE_URL", groq.base_url()};
    // The queued answer goes to the first upload and the standing one to what follows, so a resend
    // succeeds.
    groq.enqueue(c.first);
    groq.reply(testing::answer(200, OK));
    log.clear();
    // The address is read from the environment here, so it has to come after the override above.
    services::Endpoint service{services::groq_stt_url(), services::GROQ_STT_MODEL, KEY, true};
    service.upload_format = c.format;
    // The caller gets the text either way; only the requests and the log reveal that a first
    // upload was refused.
    EXPECT_EQ(stt_groq::transcribe(wav, service, "en", ""), "hello");

    const auto got = groq.requests();
    ASSERT_EQ(got.size(), c.wav_again ? 2u : 1u);
    const auto* file = got[0].part("file");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->filename, c.filename);
    EXPECT_EQ(file->content_type, c.type);
    // The first four bytes prove that the content was really encoded and not just renamed.
    EXPECT_EQ(file->content.substr(0, 4), c.magic);
    EXPECT_LT(file->content.size(), wav.size());
    // The logged size is that of the encoded upload, not of the WAV it was made from.
    const std::string sent = std::to_string(file->content.size());
    EXPECT_EQ(
        log.lines().front(),
        "INFO Sending " + sent + " bytes to Groq STT (model=whisper-large-v3-turbo, lang=en)");
    if (c.wav_again) {
      ASSERT_TRUE(got[1].part("file"));
      EXPECT_EQ(got[1].part("file")->filename, "audio.wav");
      EXPECT_EQ(got[1].part("file")->content, wav);
      const auto lines = log.lines();
      ASSERT_GE(lines.size(), 2u);
      // The warning follows the "Sending" line of the refused upload, and names the format, the
      // status and the setting to change.
      EXPECT_EQ(lines[1], "WARNING Groq STT refused the " +
                              std::string(encoder::format_name(c.format)) + " upload (HTTP " +
                              std::to_string(c.first.status) +
                              ") \u2014 sending WAV; set upload_format to \"wav\" for this server");
    }
  }
}

TEST_F(Stt, AnotherRefusalIsTheFailureAndAFormatThisBuildLacksGoesAsWav) {
  encoder::use_codec_libraries();
  const std::string wav = tone_wav();
  services::Endpoint service{services::groq_stt_url(), services::GROQ_STT_MODEL, KEY, true};
  service.upload_format = encoder::Format::flac;
  // A 400 about anything but the format: the request's fault, which WAV
  // would not mend; no resend and no advice about upload_format, however
  // often the answer says "file".
  for (const char* body : {R"({"error":{"message":"prompt is too long"}})",
                           R"({"error":{"message":"model profile not found","param":"file"}})",
                           "model profile not found for this file"}) {
    SCOPED_TRACE(body);
    server.reply(testing::answer(400, body));
    log.clear();
    // The fixture's server serves all three bodies, so the count is compared with its value before
    // the call.
    const std::size_t before = server.request_count();
    try {
      stt_groq::transcribe(wav, service, "en", "");
      ADD_FAILURE() << "no failure";
    } catch (const stt_groq::HttpStatusError& e) {
      EXPECT_EQ(e.status(), 400);
    }
    EXPECT_EQ(server.request_count(), before + 1);
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
  }

  // Without a codec for FLAC the client falls back to WAV before the first request and says so,
  // instead of failing the dictation.
  encoder::set_codec(encoder::Format::flac, nullptr);
  server.reply(testing::answer(200, R"({"text":"hello"})"));
  log.clear();
  EXPECT_EQ(stt_groq::transcribe(wav, service, "en", ""), "hello");
  ASSERT_TRUE(server.last_request().part("file"));
  EXPECT_EQ(server.last_request().part("file")->content, wav);
  EXPECT_EQ(log.lines().front(),
            "WARNING upload_format \"flac\" cannot be used (flac is not in this build) \u2014 "
            "sending WAV");
  // Puts the codec back, as the removal would otherwise last for the rest of the process.
  encoder::use_codec_libraries();
}

TEST_F(Stt, AnAddressWithoutAnHttpSchemeIsRefusedUnsent) {
  // The ftp address uses the real server's port, so a request sent in spite of the scheme would be
  // counted. The s suffix gives both list elements the same type, which the loop needs to deduce
  // the list.
  for (const std::string& url : {"ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", ""s}) {
    SCOPED_TRACE(url);
    expect_failure<stt_groq::OtherTranscriptionError>([&] {
      stt_groq::transcribe(WAV, services::Endpoint{url, "m", KEY, false}, "en", "");
    });
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// Only builds addresses and sends nothing, so it needs no fixture. An empty variable gives the
// public host, and the slash at the end of an override is not doubled in the result.
TEST(SttUrl, DefaultHostAndEnvironmentOverride) {
  {
    ScopedEnv unset("GROQ_BASE_URL", "");
    EXPECT_EQ(services::groq_stt_url(), "https://api.groq.com/openai/v1/audio/transcriptions");
  }
  ScopedEnv local("GROQ_BASE_URL", "http://127.0.0.1:8080/");
  EXPECT_EQ(services::groq_stt_url(), "http://127.0.0.1:8080/openai/v1/audio/transcriptions");
}

}  // namespace
}  // namespace sayvel
