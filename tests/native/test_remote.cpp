// The remote receiver client against the loopback server.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/services/remote.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/secret_guard.h"

namespace sayvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::LogCapture;
using testing::LoopbackServer;

// Drives remote::send_remote against a loopback HTTP server and judges a send by its boolean
// result, the request the server recorded and the log lines it left. gtest builds a new fixture
// object per test, so each test has its own server and log capture. The plain-text warning is
// state shared by the whole process: SetUp resets it before each test, and a test that expects it
// more than once must reset it again itself.
const std::string RECEIVER_KEY = "rk_SECRET_receiver_4242";
// Runs during static initialisation, so the environment is registered before RUN_ALL_TESTS, as
// gtest requires. RECEIVER_KEY has to stay defined above it. gtest takes ownership of the object.
const auto* const guard =
    ::testing::AddGlobalTestEnvironment(new testing::SecretNeverLogged({RECEIVER_KEY}));

const std::string PLAINTEXT =
    "WARNING Remote URL is not HTTPS \u2014 text sent in plaintext over the network";

class Remote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::init(); }
  // Every test starts as a fresh process would, warning not yet given.
  void SetUp() override { remote::reset_plaintext_warning(); }
  LoopbackServer server;
  LogCapture log;
};

TEST_F(Remote, DeliversTheTextAsJsonToTheAddressAsWritten) {
  // Quotes, newline, tab and backslash need JSON escapes, and the rest is non-ASCII. The body is
  // parsed before it is compared, so any valid way of escaping passes.
  const std::string text = "Caf\u00e9 \"quoted\"\n\ttab \u65e5\u672c \\ end";
  EXPECT_TRUE(remote::send_remote(text, server.url("/deliver/text?box=2&x=%20"), RECEIVER_KEY));

  const auto got = server.last_request();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/deliver/text?box=2&x=%20");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("X-API-Key"), RECEIVER_KEY);
  EXPECT_EQ(json::parse(got.body), (json{{"text", text}}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{PLAINTEXT, "INFO Text sent to remote receiver"}));
}

TEST_F(Remote, EmptyKeySendsNoKeyHeader) {
  EXPECT_TRUE(remote::send_remote("hello", server.url("/")));
  EXPECT_EQ(server.last_request().header_count("X-API-Key"), 0u);
}

TEST_F(Remote, AnyStatusButTwoHundredIsAFailure) {
  remote::send_remote("warm up", server.url("/"));  // the plain-text line is out of the way
  // 201, 202 and 204 are successes in HTTP but failures here, since 200 alone counts as delivered.
  for (int status : {201, 202, 204, 301, 401, 404, 500}) {
    SCOPED_TRACE(status);
    log.clear();
    server.reply(testing::answer(status));
    EXPECT_FALSE(remote::send_remote("hello", server.url("/"), RECEIVER_KEY));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARNING Remote receiver returned " +
                                                     std::to_string(status)}));
  }
}

TEST_F(Remote, UnreachableReceiverIsAFailure) {
  const std::vector<std::string> urls = {
      "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/", "", "not a url",
      "file:///etc/passwd"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    log.clear();
    EXPECT_FALSE(remote::send_remote("hello", url, RECEIVER_KEY));
    // The first address also logs the plain-text warning ahead of its failure, so the checks look
    // at the last line.
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("WARNING Remote receiver unreachable (", 0), 0u) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(")"));
  }
}

TEST_F(Remote, SilentReceiverFailsAfterTheAnswerTimeout) {
  server.reply(testing::hang());
  const auto start = std::chrono::steady_clock::now();
  // The second timeout is the one that must run out. Checking just a lower bound keeps a slow
  // machine from failing the test.
  EXPECT_FALSE(remote::send_remote("hello", server.url("/"), "", {500ms, 1000ms}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_EQ(log.lines().back().rfind("WARNING Remote receiver unreachable (", 0), 0u);
}

TEST_F(Remote, PlainTextWarningComesOnceBeforeTheFirstPlainSend) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/";
  EXPECT_FALSE(remote::send_remote("a", closed));  // logged whatever the outcome
  EXPECT_TRUE(remote::send_remote("b", server.url("/")));
  EXPECT_TRUE(remote::send_remote("c", server.url("/other")));
  const auto lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], PLAINTEXT);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), PLAINTEXT), 1);
}

TEST_F(Remote, PrefixTestIsExact) {
  struct Case {
    std::string url;
    bool warned;
  };
  const std::vector<Case> cases = {{"HTTPS://127.0.0.1:1/", true},
                                   {"Https://127.0.0.1:1/", true},
                                   {"https://127.0.0.1:1/", false},
                                   {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Without this the second case would count 0, because the first has used up the one warning.
    remote::reset_plaintext_warning();
    log.clear();
    remote::send_remote("x", c.url, "", {300ms, 300ms});
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), PLAINTEXT), c.warned ? 1 : 0);
  }
}

TEST_F(Remote, RacingSendsWarnOnce) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] { remote::send_remote("race", server.url("/")); });
  // Joining first makes the counts final and keeps `server`, captured by reference, alive for as
  // long as the threads use it.
  for (auto& t : threads) t.join();
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), PLAINTEXT), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "INFO Text sent to remote receiver"), 8);
}

}  // namespace
}  // namespace sayvel
