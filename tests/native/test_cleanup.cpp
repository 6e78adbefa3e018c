// The clean-up client against the loopback server: what is skipped, the
// request it sends, every fall-back line, and the kept-connection pool.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/base/text.h"
#include "core/services/llm_cleanup.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/secret_guard.h"

namespace sayvel {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using nlohmann::json;
using testing::completion_body;
using testing::LogCapture;
using testing::LoopbackServer;
using testing::ScopedEnv;

const std::string KEY = "gsk_llm_SECRET_9876543210";
// KEY has to be defined above this line: objects in one source file are built in the order they
// are written, and this environment copies the key while it is being built. Registering it during
// static initialisation gets it in before the test run starts.
const auto* const guard =
    ::testing::AddGlobalTestEnvironment(new testing::SecretNeverLogged({KEY}));

// Four words, the fewest that cleanup sends on (three come back as they are), and 16 characters,
// which is the count the expected log lines quote.
const std::string FOUR = "um so this works";

// Member order matters: the server must be up before base can read its address, and as members are
// destroyed in reverse, base goes before the server it points to.
class Cleanup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::init(); }
  LoopbackServer server;
  ScopedEnv base{"GROQ_BASE_URL", server.base_url()};
  LogCapture log;
};

TEST(CleanupPrompt, IsTenLinesOf618Characters) {
  // Counted in characters, not bytes: the prompt holds an em dash, which takes three bytes in
  // UTF-8, so size() would give a larger number. Nine line ends make ten lines because the last
  // line has none.
  EXPECT_EQ(text::count(llm_cleanup::CLEANUP_PROMPT), 618u);
  EXPECT_EQ(
      std::count(llm_cleanup::CLEANUP_PROMPT.begin(), llm_cleanup::CLEANUP_PROMPT.end(), '\n'), 9);
  EXPECT_NE(llm_cleanup::CLEANUP_PROMPT.find("raw dictation \u2014 it is NOT"), std::string::npos);
}

TEST_F(Cleanup, SendsTheChatRequestAndReturnsTheTrimmedAnswer) {
  server.reply(testing::answer(200, completion_body("\n  So this w\u00f6rks. \n")));
  // 19 characters but 21 bytes, since the no-break space and the o with diaeresis take two bytes
  // each. The log line below must therefore count characters. The answer is 14 characters once
  // trimmed and would be 19 untrimmed, so "19 -> 14" also shows that it is counted after trimming.
  const std::string raw = "  um so\u00a0this w\u00f6rks\n";

  EXPECT_EQ(llm_cleanup::cleanup(raw, KEY), "So this w\u00f6rks.");

  const auto got = server.last_request();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/openai/v1/chat/completions");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("Authorization"), "Bearer " + KEY);
  const json body = json::parse(got.body);
  // The transcript goes out untrimmed: its leading spaces stay, and its own line end is followed
  // by the one before the closing tag.
  EXPECT_EQ(
      body,
      (json{{"model", "llama-3.3-70b-versatile"},
            {"messages",
             {{{"role", "system"}, {"content", llm_cleanup::CLEANUP_PROMPT}},
              {{"role", "user"}, {"content", "<transcription>\n" + raw + "\n</transcription>"}}}},
            {"temperature", 0.1},
            {"max_tokens", 4096}}));
  // The comparison above would also accept 4096.0, because the JSON library compares integers and
  // floating-point numbers by value, so the integer type needs a check of its own.
  EXPECT_TRUE(body["max_tokens"].is_number_integer());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "INFO LLM cleanup: sending 19 chars to Groq (llama-3.3-70b-versatile)",
                             "INFO LLM cleanup: 19 -> 14 chars"}));
}

TEST_F(Cleanup, BlankOrShortTranscriptsAreReturnedWithoutRequestOrLog) {
  const std::string long_word(500, 'w');
  // No case has more than three words. The one with the 500-letter words shows that words are
  // counted and not length, and the accented one that multi-byte letters do not split a word. Each
  // must come back with its outer white space untouched.
  for (const std::string& raw :
       {std::string(), std::string(" \n\t "), std::string("\u3000\u00a0"), std::string("one"),
        "\n\n" + long_word + "   " + long_word + "\t\t" + long_word + "\n",
        std::string("a\u3000b\u2003c"), std::string("caf\u00e9 cr\u00e8me br\u00fbl\u00e9e")}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(llm_cleanup::cleanup(raw, KEY), raw);
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(Cleanup, FourWordsSplitByUnicodeWhiteSpaceAreSent) {
  // One more word than the similar case in the test above, joined by a no-break space. Splitting
  // at ASCII white space alone would see a single word here and send nothing.
  server.reply(testing::answer(200, completion_body("A b c d.")));
  EXPECT_EQ(llm_cleanup::cleanup("a\u3000b\u2003c\u00a0d", KEY), "A b c d.");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Cleanup, MissingKeyWarnsAndReturnsTheTranscript) {
  EXPECT_EQ(llm_cleanup::cleanup(FOUR, ""), FOUR);
  EXPECT_EQ(server.request_count(), 0u);
  // The whole log is compared, so the missing key must be noticed before the "sending" line is
  // written.
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{"WARNING No Groq API key provided \u2014 skipping LLM cleanup"}));
}

// Another OpenAI-compatible chat server: its address as written, its model
// in the body, its key or no Authorization header, and no Groq key needed.
TEST_F(Cleanup, AnotherServerGetsItsOwnAddressModelAndKeyOrNoKey) {
  // A second server beside the fixture's, which GROQ_BASE_URL still points to; the last check of
  // this test shows that no request went there.
  LoopbackServer local;
  local.reply(testing::answer(200, completion_body("So this works.")));
  for (const std::string key : {"", "local-key"}) {
    SCOPED_TRACE(key);
    log.clear();
    const services::Endpoint service{local.url("/api/v1/chat?stream=false"), "qwen2.5:3b", key,
                                     false};
    EXPECT_EQ(llm_cleanup::cleanup(FOUR, service), "So this works.");
    const auto got = local.last_request();
    EXPECT_EQ(got.target, "/api/v1/chat?stream=false");
    // Counting the headers tells a missing header from one sent with an empty value.
    if (key.empty())
      EXPECT_EQ(got.header_count("Authorization"), 0u);
    else
      EXPECT_EQ(got.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(json::parse(got.body)["model"], "qwen2.5:3b");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO LLM cleanup: sending 16 chars to clean-up server (qwen2.5:3b)",
                               "INFO LLM cleanup: 16 -> 14 chars"}));
  }
  local.reply(testing::answer(200, R"({"choices":[]})"));
  EXPECT_EQ(llm_cleanup::cleanup(FOUR, services::Endpoint{local.url("/c"), "m", "", false}), FOUR);
  EXPECT_EQ(log.lines().back().rfind("WARNING Unexpected clean-up server response structure (", 0),
            0u);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Cleanup, CustomPromptIsTrimmedAndBlankMeansTheDefault) {
  server.reply(testing::answer(200, completion_body("ok")));
  // Only the outer white space goes; the line break inside the second prompt must survive. The
  // blank prompt has line ends and a tab as well as spaces, so a check for an empty string alone
  // would not catch it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  \n\n \t\n", llm_cleanup::CLEANUP_PROMPT},
      {"\n\n  Turn this into a haiku.\nKeep \u00e9 accents.\n \n",
       "Turn this into a haiku.\nKeep \u00e9 accents."},
  };
  for (const auto& [custom, sent] : cases) {
    SCOPED_TRACE(custom);
    llm_cleanup::cleanup(FOUR, KEY, custom);
    EXPECT_EQ(json::parse(server.last_request().body)["messages"][0]["content"], sent);
  }
}

TEST_F(Cleanup, FallBacksLogOneWarningAndReturnTheTranscript) {
  const std::string empty = "WARNING LLM returned empty result \u2014 using original text";
  const std::string structure = "WARNING Unexpected Groq response structure (";
  const std::string failed = "WARNING LLM cleanup failed (";
  struct Case {
    testing::Reply reply;
    std::string warning_prefix;
  };
  // Three groups. An empty or blank text counts as an empty result. Valid JSON without a path to
  // choices[0].message.content is a structure warning, even where "choices" is an object with the
  // key "0". Content that is not a string, a body that is not JSON and an error status are
  // failures; the 401 carries a well-formed completion to show that the status decides before the
  // body is used.
  const std::vector<Case> cases = {
      {testing::answer(200, completion_body(" \n\t")), empty},
      {testing::answer(200, completion_body("")), empty},
      {testing::answer(200, R"({"choices":[]})"), structure},
      {testing::answer(200, R"({"id":"x"})"), structure},
      {testing::answer(200, R"({"choices":{"0":{}}})"), structure},
      {testing::answer(200, R"({"choices":[{"text":"hi"}]})"), structure},
      {testing::answer(200, R"({"choices":[{"message":"hi"}]})"), structure},
      {testing::answer(200, R"({"choices":[{"message":{"role":"assistant"}}]})"), structure},
      {testing::answer(200, R"([1,2])"), structure},
      {testing::answer(200, completion_body(nullptr)), failed},
      {testing::answer(200, completion_body(42)), failed},
      {testing::answer(200, "<html>busy</html>"), failed},
      {testing::answer(401, completion_body("never read")), failed},
      {testing::answer(429, R"({"error":{"message":"rate limited"}})"), failed},
      {testing::answer(500), failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status);
    SCOPED_TRACE(c.reply.body);
    log.clear();
    server.reply(c.reply);
    EXPECT_EQ(llm_cleanup::cleanup(FOUR, KEY), FOUR);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO LLM cleanup: sending 16 chars to Groq (llama-3.3-70b-versatile)");
    EXPECT_EQ(lines[1].rfind(c.warning_prefix, 0), 0u) << lines[1];
    // The empty-result warning is a fixed text, while the other two carry a description in
    // brackets. A line longer than prefix and tail together proves that the description is not
    // empty.
    if (c.warning_prefix != empty) {
      const std::string tail = ") \u2014 using original text";
      EXPECT_TRUE(lines[1].ends_with(tail)) << lines[1];
      EXPECT_GT(lines[1].size(), c.warning_prefix.size() + tail.size()) << "no description";
    }
  }
}

// An answer that is not JSON is named in the product's words with its
// position; nothing of what the server sent reaches the log.
TEST_F(Cleanup, MalformedAnswerIsNamedWithItsPositionOnly) {
  const std::string content = completion_body("the cleaned text");
  const struct {
    std::string body;
    std::string where;
  } cases[] = {
      {content.substr(0, content.size() - 6),
       "line 1, column " + std::to_string(content.size() - 5)},
      {content + "\n\0"s + completion_body("the cleaned text"), "line 2, column 1"},
  };
  for (const auto& c : cases) {
    log.clear();
    server.reply(testing::answer(200, c.body));
    EXPECT_EQ(llm_cleanup::cleanup(FOUR, KEY), FOUR);
    EXPECT_EQ(log.lines().back(),
              "WARNING LLM cleanup failed (Groq LLM answer was not valid JSON at " + c.where +
                  ") \u2014 using original text");
  }
}

TEST_F(Cleanup, StatusFailureNamesTheStatus) {
  server.reply(testing::answer(429));
  llm_cleanup::cleanup(FOUR, KEY);
  EXPECT_NE(log.lines().back().find("429"), std::string::npos) << log.lines().back();
}

TEST_F(Cleanup, UnreachableServiceFallsBack) {
  // Overrides the fixture's address for this test only; being a local, it is destroyed before the
  // fixture's own ScopedEnv.
  ScopedEnv closed("GROQ_BASE_URL", "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  EXPECT_EQ(llm_cleanup::cleanup(FOUR, KEY), FOUR);
  EXPECT_EQ(log.lines().back().rfind("WARNING LLM cleanup failed (", 0), 0u);
}

TEST_F(Cleanup, SilenceOnTheKeptConnectionFallsBackAfterTheAnswerTimeout) {
  // The second call goes out on the connection the first one kept, which
  // has no connect time of its own: the answer time-out must still apply.
  server.reply(testing::answer(200, completion_body("first")));
  llm_cleanup::cleanup(FOUR, KEY, "", {500ms, 1000ms});
  server.reply(testing::hang());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(llm_cleanup::cleanup(FOUR, KEY, "", {500ms, 1000ms}), FOUR);
  // A lower bound of 1000ms shows that the second time-out applied, as the first would have ended
  // the call after 500ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  // The same client port means the same connection. Without this check the test could pass on a
  // fresh connection and prove nothing about the kept one.
  EXPECT_EQ(got[0].client_port, got[1].client_port);
  EXPECT_EQ(log.lines().back().rfind("WARNING LLM cleanup failed (", 0), 0u);
}

TEST_F(Cleanup, SecondCallReusesTheFirstCallsConnection) {
  server.reply(testing::answer(200, completion_body("done")));
  llm_cleanup::cleanup(FOUR, KEY);
  llm_cleanup::cleanup(FOUR + " again", KEY);
  llm_cleanup::cleanup(FOUR + " and again", KEY);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].client_port, got[1].client_port);
  EXPECT_EQ(got[1].client_port, got[2].client_port);
}

TEST_F(Cleanup, ConcurrentCallsUseSeparateConnectionsAndGetTheirOwnAnswers) {
  // Each request is held until all have arrived (a shared connection
  // would never let the later ones arrive), then answered with an echo of
  // its own transcript.
  constexpr int CALLS = 4;
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 0;
  server.reply_with([&](const testing::RecordedRequest& r) {
    {
      std::unique_lock lock(mutex);
      ++arrived;
      all_in.notify_all();
      // Waiting releases the mutex, so the other handlers can come in and count themselves. The
      // 10s limit turns a shared connection into a failed check instead of a hang.
      all_in.wait_for(lock, 10s, [&] { return arrived >= CALLS; });
    }
    const std::string user = json::parse(r.body)["messages"][1]["content"];
    // Cuts the transcript out of its tags: the opening tag and its line end take 16 characters,
    // the line end and closing tag 17, together 33. For "call number 0 here" the message is 51
    // long, which leaves 18.
    return testing::answer(200, completion_body("echo " + user.substr(16, user.size() - 33)));
  });
  // Sized before the threads start, so each one writes only its own element and no lock is needed;
  // the results are read after the joins.
  std::vector<std::string> results(CALLS);
  std::vector<std::thread> threads;
  for (int i = 0; i < CALLS; ++i)
    threads.emplace_back([&, i] {
      results[i] = llm_cleanup::cleanup("call number " + std::to_string(i) + " here", KEY);
    });
  for (auto& t : threads) t.join();

  for (int i = 0; i < CALLS; ++i)
    EXPECT_EQ(results[i], "echo call number " + std::to_string(i) + " here");
  const auto got = server.requests();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(CALLS));
  std::set<int> ports;
  for (const auto& r : got) ports.insert(r.client_port);
  {
    // The handlers ran on the server's threads; read their count under
    // their mutex (the sockets order it too, but no sanitizer sees that).
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrived, CALLS);
  }
  // A set drops duplicates, so four ports for four requests means that no two calls shared a
  // connection.
  EXPECT_EQ(ports.size(), static_cast<std::size_t>(CALLS));
}

}  // namespace
}  // namespace sayvel
