// Whole pipeline runs with the real transcription, clean-up and remote
// clients (libcurl) against loopback servers; the recorder, focus test and
// paste are fakes. What reaches the services and what the user then sees.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/sys.h"
#include "core/dictation/history.h"
#include "core/dictation/pipeline.h"
#include "core/dictation/wiring.h"
#include "core/services/http.h"
#include "core/services/services.h"
#include "core/services/stt_groq.h"
#include "support/fake_collaborators.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/socket_server.h"

namespace sayvel {
namespace {

using nlohmann::json;
using testing::completion_body;
using testing::FakeWorld;
using testing::LoopbackServer;
using testing::Reply;
using testing::ScopedEnv;
using Lines = std::vector<std::string>;

// answer() compares request paths with STT alone to choose a reply; LLM is used only in
// assertions.
const std::string STT = "/openai/v1/audio/transcriptions";
const std::string LLM = "/openai/v1/chat/completions";

// Each test sets up what the loopback servers reply, calls run(), then checks two sides: the
// requests a server recorded, and the timeline of FakeWorld with the captured log. The fixture is
// built anew for each test, so request counts start at 0, but within one test they add up over
// several runs.
class PipelineLoopback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::init(); }

  // The order matters: world.wiring() fills the whole structure with fakes first, and the four
  // real members are laid over it. Assigning the fakes last would wipe out the real clients, and
  // no request would reach the servers.
  PipelineLoopback() {
    // The real clients; everything else stays fake.
    auto real = wiring::default_wiring();
    wiring = world.wiring();
    wiring.build_prompt = real.build_prompt;
    wiring.transcribe = real.transcribe;
    wiring.cleanup = real.cleanup;
    wiring.send_remote = real.send_remote;
    // Good for the first run only: a test that dictates again calls set_recording(true) before
    // each further run().
    world.set_recording(true);
  }

  // Answers the transcription with `stt` and the clean-up with `llm`.
  void answer(Reply stt,
              Reply llm = testing::answer(200, completion_body("Hello there, my friend."))) {
    // Any path other than STT gets the clean-up's reply, so the GET of /openai/v1/models that
    // opens a connection early is answered with a completion body too. The replies are captured by
    // value, as the handler outlives this call.
    groq.reply_with(
        [stt, llm](const testing::RecordedRequest& r) { return r.path == STT ? stt : llm; });
  }

  // Settings, replies and replaced wiring members must be in place before this call.
  // world.run_all() comes after the pipeline call, so the timeline is read only once both have
  // finished.
  void run() {
    pipeline::_stop_and_transcribe(world.settings, wiring);
    world.run_all();
  }

  // Declared before `base`, whose initialiser asks it for its address. Members are destroyed in
  // reverse order, so the variable stops naming this server before the server itself goes.
  LoopbackServer groq;
  ScopedEnv base{"GROQ_BASE_URL", groq.base_url()};
  FakeWorld world;
  wiring::Wiring wiring;
  testing::LogCapture logs;
};

TEST_F(PipelineLoopback, ADictationFromTheAudioToThePaste) {
  auto s = testing::test_settings();
  // The blank word must vanish from the prompt rather than leave an empty place: three entries
  // give "Kubernetes, Grafana." below.
  s["custom_words"] = {"Kubernetes", " ", "Grafana"};
  world.settings.replace(s);
  // The spaces around the text are there to be trimmed; the log line checked below quotes the
  // transcript without them.
  answer(testing::answer(200, R"({"text":"  hello there my friend  "})"));
  run();

  auto requests = groq.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, STT);
  ASSERT_TRUE(requests[0].part("file"));
  EXPECT_EQ(requests[0].part("file")->content, "WAV#0");
  ASSERT_TRUE(requests[0].part("prompt"));
  EXPECT_EQ(requests[0].part("prompt")->content, "Kubernetes, Grafana.");
  EXPECT_EQ(requests[1].path, LLM);
  EXPECT_NE(requests[1].body.find("hello there my friend"), std::string::npos);

  // entries() selects by prefix, so "paste" matches both the "paste ..." and the "pasted ..."
  // line, while "pasted" elsewhere picks out the second alone.
  EXPECT_EQ(world.entries("paste"),
            (Lines{"paste Hello there, my friend. restore", "pasted Hello there, my friend."}));
  EXPECT_TRUE(logs.contains("Transcription result: 'hello there my friend'"));
  EXPECT_TRUE(logs.contains("Pasted 4 words to focused app"));
  EXPECT_EQ(world.entries("line:"), Lines{"line:>> Hello there, my friend."});
  EXPECT_FALSE(pipeline::is_transcribing());
}

TEST_F(PipelineLoopback, OneConnectionOpenedAtThePressServesTheTranscriptionAndTheCleanUp) {
  const auto real = wiring::default_wiring();
  answer(testing::answer(200, R"({"text":"hello there my friend"})"));
  // What the dispatcher does at the press, on a thread of its own.
  real.preconnect(services::stt_endpoint(world.settings));
  run();

  const auto requests = groq.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/openai/v1/models");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer gsk_test");
  EXPECT_EQ(requests[1].path, STT);
  EXPECT_EQ(requests[2].path, LLM);
  // A client port belongs to one TCP connection, so equal ports mean that both posts travelled on
  // the connection the GET had opened.
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);
  EXPECT_EQ(requests[2].client_port, requests[0].client_port);
  EXPECT_EQ(world.entries("pasted"), Lines{"pasted Hello there, my friend."});
}

TEST_F(PipelineLoopback, AKeptConnectionTheServerClosedWhileIdleCostsNoFailedDictation) {
  answer(testing::answer(200, R"({"text":"hello there my friend"})"));
  run();
  // The client is not told: it still holds the connection from the first dictation and finds out
  // only when the second one tries to use it.
  groq.close_kept_connections();
  world.set_recording(true);
  run();

  const auto requests = groq.requests();
  // Two requests for each dictation. The attempt on the dead connection adds none, and the third
  // request shows a new client port because it came over a new connection.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].client_port, requests[0].client_port);
  EXPECT_NE(requests[2].client_port, requests[0].client_port);
  EXPECT_EQ(world.entries("pasted"),
            (Lines{"pasted Hello there, my friend.", "pasted Hello there, my friend."}));
  EXPECT_EQ(world.entries("line:"),
            (Lines{"line:>> Hello there, my friend.", "line:>> Hello there, my friend."}));
  for (const auto& line : logs.lines())
    EXPECT_EQ(line.rfind("INFO ", 0), 0u) << line;  // no WARNING, no ERROR
}

// Had the clean-up run, its default reply "Hello there, my friend." would have been pasted. The
// single request and the raw two words show that it was passed over.
TEST_F(PipelineLoopback, ShortTranscriptsSkipTheCleanUp) {
  answer(testing::answer(200, R"({"text":"yes please"})"));
  run();
  EXPECT_EQ(groq.request_count(), 1u);
  EXPECT_EQ(world.entries("pasted"), Lines{"pasted yes please"});
}

TEST_F(PipelineLoopback, RemoteRouteSendsToTheReceiverOrFallsBackToPaste) {
  LoopbackServer receiver;
  for (int status : {200, 503}) {
    SCOPED_TRACE(status);
    // The timeline is emptied for each status, but the log is not, so the check that no "Pasted 2
    // words" line exists covers both runs by the end.
    world.clear_timeline();
    world.set_recording(true);
    auto s = testing::test_settings();
    s["remote_url"] = receiver.url("/type?via=test");
    s["receiver_api_key"] = "rk-123";
    world.settings.replace(s);
    world.remote_focused = true;
    answer(testing::answer(200, R"({"text":"yes please"})"));
    receiver.reply(testing::answer(status, "ok"));
    run();

    auto got = receiver.last_request();
    EXPECT_EQ(got.target, "/type?via=test");
    EXPECT_EQ(got.header("X-API-Key"), "rk-123");
    EXPECT_EQ(json::parse(got.body), (json{{"text", "yes please"}}));
    // With 200 the receiver has the text and nothing is pasted here. With 503 the same text is
    // pasted locally, with "keep" where an ordinary dictation has "restore". The transcript line
    // appears in both cases.
    const Lines pasted =
        status == 200 ? Lines{} : Lines{"paste yes please keep", "pasted yes please"};
    EXPECT_EQ(world.entries("paste"), pasted);
    EXPECT_FALSE(logs.contains("Pasted 2 words to focused app"));
    EXPECT_EQ(world.entries("line:"), Lines{"line:>> yes please"});
  }
}

TEST_F(PipelineLoopback, ServiceFailuresBecomeTheirLinesAndCue) {
  struct Case {
    const char* name;
    Reply stt;
    std::string log;
    std::string line;
  };
  // An empty `log` marks the case whose wording comes from the JSON parser: only the fixed
  // beginnings of its log message and its line are checked, not the full text.
  const Case cases[] = {
      {"401", testing::answer(401, R"({"error":"bad key"})"), "Groq API key invalid (401)",
       "line:ERROR: Groq API key invalid. Check your key in the tray menu."},
      {"429", testing::answer(429), "Groq rate limit hit (429)",
       "line:Rate limit hit \u2014 wait a moment and try again"},
      {"500", testing::answer(500), "API error (500): Groq STT returned HTTP 500",
       "line:ERROR: API returned 500"},
      {"not JSON", testing::answer(200, "<html>"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.clear_timeline();
    logs.clear();
    world.set_recording(true);
    answer(c.stt);
    run();
    Lines all = world.timeline();
    // The checks below read the last entry and the one before it, so fewer than two must stop the
    // test here. The error line comes first and the cue closes the run.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back(), "cue:error");
    if (c.log.empty()) {
      EXPECT_EQ(all[all.size() - 2].rfind("line:ERROR: ", 0), 0u);
      EXPECT_EQ(logs.messages().back().rfind("Transcription pipeline error: ", 0), 0u);
    } else {
      EXPECT_EQ(all[all.size() - 2], c.line);
      EXPECT_TRUE(logs.contains(c.log));
    }
    EXPECT_TRUE(world.entries("paste").empty());
    EXPECT_FALSE(pipeline::is_transcribing());
  }
}

TEST_F(PipelineLoopback, AnUnreachableServiceIsNotASilentOne) {
  // A port with nobody listening: the connection failure.
  int closed_port;
  {
    // The server lives just long enough to be given a port. Once the block ends nothing listens
    // there, so connecting to that number fails.
    LoopbackServer gone;
    closed_port = gone.port();
  }
  {
    // Overrides the fixture's value for this block only; the second half of the test needs the
    // variable to lead back to `groq`.
    ScopedEnv nowhere{"GROQ_BASE_URL", "http://127.0.0.1:" + std::to_string(closed_port)};
    run();
  }
  EXPECT_TRUE(logs.contains("Can't reach Groq API \u2014 check your internet connection"));
  EXPECT_EQ(world.entries("line:ERROR"),
            Lines{"line:ERROR: can't reach Groq API \u2014 check your internet"});

  // A service that accepts and never answers: an other failure after the
  // answer time-out (shortened here), not the "can't reach" line.
  world.clear_timeline();
  // The first half logged the "Can't reach" message, so without this the check below that it is
  // absent would fail.
  logs.clear();
  world.set_recording(true);
  groq.reply(testing::hang());
  // Same client as before with its own time-outs: 5 s to connect, which loopback meets easily, and
  // 300 ms for the answer, which is the one that runs out.
  wiring.transcribe = [](const std::string& wav, const services::Endpoint& service,
                         const std::string& language, const std::string& prompt) {
    return stt_groq::transcribe(
        wav, service, language, prompt,
        http::Timeouts{std::chrono::seconds(5), std::chrono::milliseconds(300)});
  };
  run();
  // Only after run() has returned, since an earlier release would end the hang before the time-out
  // is reached.
  groq.release_hangs();
  ASSERT_FALSE(logs.messages().empty());
  EXPECT_EQ(logs.messages().back().rfind("Transcription pipeline error: ", 0), 0u);
  EXPECT_FALSE(logs.contains("Can't reach Groq API \u2014 check your internet connection"));
  EXPECT_EQ(world.timeline().back(), "cue:error");
}

// A service that reads the whole upload and hangs up without a word may
// have done the work: asked once, reported as what happened, not as a
// service out of reach, and the recording kept for a retry.
TEST_F(PipelineLoopback, AServerThatTakesTheUploadAndHangsUpIsAskedOnceAndSaidSo) {
  // Nothing is written to disk: the fixed name only has to turn up in the "Recording kept for a
  // retry" message.
  wiring.keep_audio = [](const std::string&) { return std::optional<std::string>("kept.wav"); };
  for (const bool groq_service : {true, false}) {
    SCOPED_TRACE(groq_service ? "Groq" : "a server of the user's own");
    testing::wire::Server server;
    server.reply(testing::drop());
    ScopedEnv at{"GROQ_BASE_URL", server.base_url()};
    auto s = testing::test_settings();
    // The two rounds reach the same server by different routes: the Groq one through
    // GROQ_BASE_URL, the other through stt_url in the settings.
    if (!groq_service) s["stt_url"] = server.url("/v1/audio/transcriptions");
    world.settings.replace(s);
    world.clear_timeline();
    logs.clear();
    world.set_recording(true);
    run();

    EXPECT_EQ(server.request_count(), 1u) << "sent again";
    EXPECT_TRUE(logs.contains(
        "Transcription pipeline error: the server closed the connection without answering"));
    EXPECT_TRUE(logs.contains("Recording kept for a retry: kept.wav"));
    EXPECT_EQ(world.entries("line:ERROR"),
              Lines{"line:ERROR: the server closed the connection without answering"});
    EXPECT_EQ(world.entries("cue:"), (Lines{"cue:stop", "cue:error"}));
  }
}

// Another process holding history.lock (stuck, or stopped in a debugger)
// holds up no dictation: neither the recording kept before its upload nor
// the history line after its paste waits for it, and both lines land.
TEST_F(PipelineLoopback, AnotherHolderOfTheHistoryLockDelaysNoDictation) {
  testing::ScratchDir scratch{"sayvel_history_"};
  // The folder is set for the whole process, not for this fixture, so the test changes it again at
  // its end, before the scratch folder is removed.
  history::set_folder(scratch.path().string());
  wiring.keep_audio = history::keep_audio;
  wiring.drop_audio = history::drop_audio;
  wiring.record_history = [](const history::Entry& e) { history::append(e); };
  answer(testing::answer(200, R"({"text":"hello there my friend"})"));
  // Taken by the test itself in place of another process, and kept through both dictations unless
  // one of them overruns.
  auto held = sys::wait_for_file_lock(history::folder() + "/history.lock");
  for (int dictation = 0; dictation < 2; ++dictation) {
    SCOPED_TRACE(dictation);
    world.set_recording(true);
    const auto start = std::chrono::steady_clock::now();
    // A thread of its own lets the test time the dictation and still act when it blocks; called
    // directly, run() could hold up the test for good.
    auto done = std::async(std::launch::async, [&] { run(); });
    const bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - start;
    if (!in_time) held.reset();  // lets it finish, so the test fails rather than hangs
    done.wait();
    EXPECT_TRUE(in_time) << "waited for the holder";
    // The 5 s above only bounds a stuck run; this is the real limit. `took` is read before
    // done.wait(), so time spent finishing after the lock is released is not counted.
    EXPECT_LT(took, std::chrono::seconds(1));
  }
  EXPECT_EQ(world.entries("pasted"),
            (Lines{"pasted Hello there, my friend.", "pasted Hello there, my friend."}));
  // `held` is still in force here when both runs were in time, so the two entries landed, and are
  // read back, without the lock being given up.
  EXPECT_EQ(history::recent(5).size(), 2u);
  history::set_folder("");
}

// Both services on a server of the user's own, on its own paths: the
// Groq key stays at home, each service's own key goes only to it, and no
// key at all sends no Authorization header and raises no alert.
TEST_F(PipelineLoopback, AnotherServerOnItsOwnPathsWithAndWithoutKeys) {
  LoopbackServer local;
  local.reply_with([](const testing::RecordedRequest& r) {
    return r.path == "/v1/audio/transcriptions"
               ? testing::answer(200, R"({"text":"hello there my friend"})")
               : testing::answer(200, completion_body("Hello there, my friend."));
  });
  struct Case {
    const char* name;
    std::string stt_key;
    std::string cleanup_key;
  };
  for (const Case& c : {Case{"no keys", "", ""}, Case{"keys of their own", "sk-stt", "sk-llm"}}) {
    SCOPED_TRACE(c.name);
    world.clear_timeline();
    world.set_recording(true);
    auto s = testing::test_settings();
    // A recognisable Groq key that must not show up in either Authorization header, even in the
    // round where no other key is set.
    s["groq_api_key"] = "gsk_never_sent";
    s["stt_url"] = local.url("/v1/audio/transcriptions");
    s["stt_model"] = "base.en";
    s["cleanup_url"] = local.url("/llm/v1/chat/completions?x=1");
    s["cleanup_model"] = "qwen2.5";
    if (!c.stt_key.empty()) s["stt_api_key"] = c.stt_key;
    if (!c.cleanup_key.empty()) s["cleanup_api_key"] = c.cleanup_key;
    world.settings.replace(s);
    // `local` keeps its requests over the rounds: the first starts at 0 and the second at 2, so
    // each round reads its own pair at `before` and `before + 1`.
    const std::size_t before = local.request_count();
    run();

    auto requests = local.requests();
    ASSERT_EQ(requests.size(), before + 2);
    const auto& stt = requests[before];
    const auto& llm = requests[before + 1];
    EXPECT_EQ(stt.target, "/v1/audio/transcriptions");
    ASSERT_TRUE(stt.part("model"));
    EXPECT_EQ(stt.part("model")->content, "base.en");
    EXPECT_EQ(llm.target, "/llm/v1/chat/completions?x=1");
    EXPECT_EQ(json::parse(llm.body)["model"], "qwen2.5");
    // No key maps to nullopt, which equals only a header that is absent; a header sent with an
    // empty value would not match.
    const auto bearer = [](const std::string& key) -> std::optional<std::string> {
      if (key.empty()) return std::nullopt;
      return "Bearer " + key;
    };
    EXPECT_EQ(stt.header("Authorization"), bearer(c.stt_key));
    EXPECT_EQ(llm.header("Authorization"), bearer(c.cleanup_key));
    EXPECT_EQ(world.entries("pasted"), Lines{"pasted Hello there, my friend."});
    EXPECT_TRUE(world.entries("alert:").empty());
  }
  // The fixture's GROQ_BASE_URL still leads to `groq`, so a client that ignored the configured
  // URLs would be counted here.
  EXPECT_EQ(groq.request_count(), 0u);

  // Clean-up off: the raw transcript, one request.
  world.clear_timeline();
  world.set_recording(true);
  auto s = testing::test_settings();
  s["stt_url"] = local.url("/v1/audio/transcriptions");
  s["cleanup_enabled"] = false;
  world.settings.replace(s);
  const std::size_t before = local.request_count();
  run();
  EXPECT_EQ(local.request_count(), before + 1);
  EXPECT_EQ(world.entries("pasted"), Lines{"pasted hello there my friend"});
  EXPECT_EQ(groq.request_count(), 0u);
}

TEST_F(PipelineLoopback, NoApiKeyRaisesTheAlertAndSendsNothing) {
  auto s = testing::test_settings();
  s["groq_api_key"] = "";
  world.settings.replace(s);
  run();
  EXPECT_EQ(groq.request_count(), 0u);
  EXPECT_TRUE(logs.contains("Groq API key is required for transcription"));
  Lines all = world.timeline();
  // Compares the last three entries in order: the line, the cue, then the alert. A key the service
  // refuses with 401 ends at the cue instead, with no alert after it.
  EXPECT_EQ(
      Lines(all.end() - 3, all.end()),
      (Lines{"line:Groq API key is required for transcription", "cue:error", "alert:no_api_key"}));
}

}  // namespace
}  // namespace sayvel
