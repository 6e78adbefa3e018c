// What every HTTP back-end promises behind core/services/http.h, checked against
// real sockets on 127.0.0.1: what goes on the wire, how each way of failing
// is classified, the two time-outs, the answer cap and the exchange limit.
//
// A back-end's test file instantiates the suite with the function that
// installs it:
//   INSTANTIATE_TEST_SUITE_P(Curl, HttpContract,
//                            ::testing::Values(HttpBackend{"curl", &http::init}),
//                            HttpContract::backend_name);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/services/http.h"
#include "core/services/llm_cleanup.h"
#include "core/services/stt_groq.h"
#include "support/log_capture.h"
#include "support/socket_server.h"

namespace sayvel::testing {

struct HttpBackend {
  const char* name;
  void (*install)();
  // Set when, in this environment, the back-end's separate connections may
  // share one socket: the reason the fresh-connection case is skipped.
  const char* shares_sockets = nullptr;
  // Set when the back-end reads an answer only once the whole request is
  // out: the reason the case of an answer before a streamed body's end is
  // skipped (the service clients meet that answer at the end instead).
  const char* answers_after_the_body = nullptr;
  // Set when the back-end cannot send a streamed body here at all: the
  // reason the streamed cases are skipped.
  const char* cannot_stream = nullptr;
};
inline void PrintTo(const HttpBackend& backend, std::ostream* os) {
  *os << backend.name;
}

class HttpContract : public ::testing::TestWithParam<HttpBackend> {
 public:
  static std::string backend_name(const ::testing::TestParamInfo<HttpBackend>& info) {
    return info.param.name;
  }

 protected:
  void SetUp() override { GetParam().install(); }
};

namespace contract {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using wire::Server;

inline http::Request post(const std::string& url, std::chrono::milliseconds connect = 2000ms,
                          std::chrono::milliseconds answer = 2000ms) {
  http::Request r;
  r.url = url;
  r.timeouts = {connect, answer};
  return r;
}

// Runs `send` and checks that it fails with exactly the kind `Kind`
// (ConnectError or TransferError, never the other); returns the message.
template <class Kind>
std::string failure_of(const std::function<void()>& send) {
  try {
    send();
  } catch (const Kind& e) {
    return e.what();
  } catch (const http::Error& e) {
    ADD_FAILURE() << "failed as the other kind: " << e.what();
    return e.what();
  }
  ADD_FAILURE() << "did not fail";
  return "";
}

// Both back-ends measure on clocks of their own in whole milliseconds, so a
// deadline can come a little before ours.
inline constexpr auto SLACK = 15ms;

TEST_P(HttpContract, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
  Server server;
  server.reply(wire::answer(418, "short and stout"));
  auto request = post(server.url("/a/b?x=1&y=2"));
  request.headers = {{"Content-Type", "application/json"}, {"X-Thing", "v\xc3\xa4lue"}};
  request.body = std::string("{\"a\":\"\0\",\"b\":1}", 15);

  const http::Response response = http::send(request);

  EXPECT_EQ(response.status, 418);
  EXPECT_EQ(response.body, "short and stout");
  const auto got = server.last_request();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.target, "/a/b?x=1&y=2");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header_count("Content-Type"), 1u);
  EXPECT_EQ(got.header("X-Thing"), "v\xc3\xa4lue");
  EXPECT_FALSE(got.header("Expect"));
  EXPECT_EQ(got.body, request.body);
}

TEST_P(HttpContract, RedirectIsAnAnswerNotFollowed) {
  Server server;
  wire::Reply redirect = wire::answer(302, "moved");
  redirect.headers = {{"Location", server.url("/elsewhere")}};
  server.enqueue(redirect);
  const http::Response response = http::send(post(server.url("/here")));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.body, "moved");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_P(HttpContract, OtherMethodsCarryTheirBodyAndGetNone) {
  Server server;
  struct Case {
    const char* method;
    const char* body;
  };
  for (const Case c : {Case{"GET", ""}, Case{"PUT", "{\"put\":1}"}, Case{"DELETE", ""}}) {
    SCOPED_TRACE(c.method);
    auto request = post(server.url("/m"));
    request.method = c.method;
    request.body = c.body;
    EXPECT_EQ(http::send(request).status, 200);
    const auto got = server.last_request();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.body, c.body);
  }
}

TEST_P(HttpContract, PathAndQueryGoOutExactlyAsWritten) {
  Server server;
  for (const char* target :
       {"/p/../q?a=b", "/p/./q", "/a//b/", "/%7Euser/a%2Fb?q=%20&r=%2e%2e", "/?", "/x?a=1&a=2#"}) {
    SCOPED_TRACE(target);
    std::string expected = target;
    if (expected.back() == '#') expected.pop_back();  // a fragment is never sent
    ASSERT_EQ(http::send(post(server.url(target))).status, 200);
    EXPECT_EQ(server.last_request().target, expected);
  }
}

TEST_P(HttpContract, MultipartPartsArriveAsTheServerParsesThem) {
  Server server;
  std::string binary(70000, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7);
  auto request = post(server.url("/upload"));
  request.parts = {{"field", "t\xc3\xa9xt", "", ""}, {"file", binary, "audio.wav", "audio/wav"}};

  ASSERT_EQ(http::send(request).status, 200);

  const auto got = server.last_request();
  ASSERT_TRUE(got.header("Content-Type"));
  EXPECT_EQ(got.header("Content-Type")->rfind("multipart/form-data; boundary=", 0), 0u);
  ASSERT_EQ(got.parts.size(), 2u);
  const auto* field = got.part("field");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->content, "t\xc3\xa9xt");
  EXPECT_EQ(field->filename, "");
  EXPECT_EQ(field->content_type, "");
  const auto* file = got.part("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  EXPECT_EQ(file->content, binary);
}

TEST_P(HttpContract, EachSendOpensItsOwnConnection) {
  if (GetParam().shares_sockets) GTEST_SKIP() << GetParam().shares_sockets;
  Server server;
  http::send(post(server.url("/")));
  http::send(post(server.url("/")));
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].client_port, got[1].client_port);
}

TEST_P(HttpContract, UnreachableServiceIsAConnectFailure) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(wire::closed_port()) + "/"},
      {"unresolvable", "http://no-such-host.invalid/"},
  };
  for (const auto& [what, url] : cases) {
    SCOPED_TRACE(what);
    failure_of<http::ConnectError>([&] { http::send(post(url)); });
  }
}

TEST_P(HttpContract, AnswerCutShortIsAnOtherFailure) {
  Server server;
  wire::Reply cut = wire::answer(200, std::string(1000, 'x'));
  cut.cut_short = true;
  server.reply(cut);
  failure_of<http::TransferError>([&] { http::send(post(server.url("/"))); });
}

TEST_P(HttpContract, MalformedAnswerIsAnOtherFailure) {
  Server server;
  for (const char* raw : {"hello there\r\n\r\n", "HTTP/1.1 abc Nonsense\r\n\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(raw));
    wire::Reply reply;
    reply.raw = raw;
    server.enqueue(reply);
    failure_of<http::TransferError>([&] { http::send(post(server.url("/"))); });
  }
}

TEST_P(HttpContract, AddressWithoutAnHttpSchemeIsRefusedUnsent) {
  Server server;
  const std::string host_port = "127.0.0.1:" + std::to_string(server.port());
  for (const std::string& url :
       {std::string(""), "ftp://" + host_port + "/x", std::string("not a url"),
        host_port + "/paste", "//" + host_port + "/paste", "http:/" + host_port + "/",
        " http://" + host_port + "/"}) {
    SCOPED_TRACE(url);
    failure_of<http::TransferError>([&] { http::send(post(url)); });
  }
  EXPECT_EQ(server.connection_count(), 0u);

  // The scheme is compared without regard to case.
  for (const std::string& url : {"HTTP://" + host_port + "/up", "Http://" + host_port + "/up"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(http::send(post(url)).status, 200);
  }
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_P(HttpContract, HeaderWithALineBreakIsRefusedBeforeAnythingIsSent) {
  Server server;
  for (const char* value : {"gsk_secret\r\nX-Injected: 1", "gsk_secret\n", "gsk_secret\rX"}) {
    SCOPED_TRACE(::testing::PrintToString(value));
    auto request = post(server.url("/paste"));
    request.headers = {{"Content-Type", "application/json"}, {"X-API-Key", value}};
    const std::string what = failure_of<http::TransferError>([&] { http::send(request); });
    EXPECT_NE(what.find("X-API-Key"), std::string::npos) << what;
    EXPECT_EQ(what.find("gsk_secret"), std::string::npos) << what;
  }
  auto bad_name = post(server.url("/paste"));
  bad_name.headers = {{"X-A\r\nX-B", "v"}};
  failure_of<http::TransferError>([&] { http::send(bad_name); });
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_P(HttpContract, SilentServerFailsAfterTheAnswerTimeoutAsAnOtherFailure) {
  Server server;
  server.reply(wire::hang());
  const auto start = Clock::now();
  failure_of<http::TransferError>([&] { http::send(post(server.url("/"), 500ms, 1000ms)); });
  EXPECT_GE(Clock::now() - start, 1000ms - SLACK);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_P(HttpContract, NoConnectionWithinTheConnectTimeoutIsAConnectFailure) {
  Server server(Server::Mode::never_accept);
  const auto start = Clock::now();
  failure_of<http::ConnectError>([&] { http::send(post(server.url("/"), 300ms, 5000ms)); });
  EXPECT_GE(Clock::now() - start, 300ms - SLACK);
}

TEST_P(HttpContract, TlsHandshakeNotFinishedWithinTheConnectTimeoutIsAConnectFailure) {
  // TCP connects at once; the handshake then gets no answer.
  Server server(Server::Mode::accept_and_stay_silent);
  const auto start = Clock::now();
  failure_of<http::ConnectError>(
      [&] { http::send(post(server.url("/", "https"), 400ms, 5000ms)); });
  EXPECT_GE(Clock::now() - start, 400ms - SLACK);
  EXPECT_LT(Clock::now() - start, 5000ms) << "the handshake waited on the answer budget";
}

TEST_P(HttpContract, ConnectTimeoutDoesNotBoundTheWaitForTheAnswer) {
  Server server;
  server.reply(wire::delayed(1500ms, wire::answer(200, "late")));
  EXPECT_EQ(http::send(post(server.url("/"), 200ms, 4000ms)).body, "late");
}

TEST_P(HttpContract, AnswerTimeoutIsTheLongestSilence) {
  wire::Reply headers_then_body = wire::delayed(1500ms, wire::answer(200, "body"));
  headers_then_body.body_delay = 1500ms;
  wire::Reply body_too_late = wire::answer(200, "body");
  body_too_late.body_delay = 2500ms;
  struct Case {
    const char* what;
    wire::Reply reply;
    std::chrono::milliseconds answer;
    bool answered;
  };
  const std::vector<Case> cases = {
      // 3 s in all, never silent for 2 s: the headers count as the answer arriving.
      {"headers at 1.5 s, body at 3 s", headers_then_body, 2000ms, true},
      // Six pieces 500 ms apart: 2.5 s in all.
      {"pieces every 0.5 s", wire::chunked({"a", "b", "c", "d", "e", "f"}, 500ms), 1500ms, true},
      {"body 2.5 s after the headers", body_too_late, 1000ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    server.reply(c.reply);
    const auto request = post(server.url("/"), 1000ms, c.answer);
    if (c.answered) {
      std::string body;
      EXPECT_NO_THROW(body = http::send(request).body);
      EXPECT_TRUE(body == "body" || body == "abcdef") << body;
    } else {
      const auto start = Clock::now();
      failure_of<http::TransferError>([&] { http::send(request); });
      EXPECT_GE(Clock::now() - start, c.answer - SLACK);
    }
  }
}

TEST_P(HttpContract, AnswerLargerThanTheCapIsAnOtherFailure) {
  Server server;
  const std::size_t cap = http::MAX_ANSWER_BYTES;
  server.enqueue(wire::answer(200, std::string(cap, 'a')));
  EXPECT_EQ(http::send(post(server.url("/"))).body.size(), cap);

  server.enqueue(wire::answer(200, std::string(cap + 1, 'b')));
  std::string what = failure_of<http::TransferError>([&] { http::send(post(server.url("/"))); });
  EXPECT_NE(what.find("larger"), std::string::npos) << what;

  // Without a length announced, the cap is met while the body arrives.
  std::vector<std::string> pieces(cap / 65536 + 1, std::string(65536, 'c'));
  server.enqueue(wire::chunked(pieces, 0ms));
  what = failure_of<http::TransferError>([&] { http::send(post(server.url("/"))); });
  EXPECT_NE(what.find("larger"), std::string::npos) << what;
}

TEST_P(HttpContract, TricklingAnswerIsCutAtTheExchangeLimit) {
  // A byte every 100 ms is never silent for the answer time-out, and would
  // take 60 s in all.
  Server server;
  server.reply(wire::chunked(std::vector<std::string>(600, "x"), 100ms));
  const auto request = post(server.url("/"), 200ms, 300ms);
  const auto start = Clock::now();
  failure_of<http::TransferError>([&] { http::send(request); });
  EXPECT_GE(Clock::now() - start, http::exchange_limit(request.timeouts) - SLACK);
}

TEST_P(HttpContract, SelfSignedCertificateIsRejectedAsAConnectFailure) {
  wire::TlsServer server;
  const std::string what =
      failure_of<http::ConnectError>([&] { http::send(post(server.url("/"), 5000ms, 5000ms)); });
  EXPECT_NE(what.find("certificate"), std::string::npos) << what;
}

TEST_P(HttpContract, PoolKeepsItsConnectionAndOpensAnotherWhenBusy) {
  // The handler's below, before the server, whose threads use them until
  // it is gone.
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 2;  // the two requests before the handler
  Server server;
  http::Pool pool(2);
  pool.send(post(server.url("/")));
  pool.send(post(server.url("/")));
  auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].client_port, got[1].client_port);

  // Each request is held until all three have arrived, so they overlap.
  server.reply_with([&](const wire::Request&) {
    std::unique_lock lock(mutex);
    ++arrived;
    all_in.notify_all();
    all_in.wait_for(lock, 10s, [&] { return arrived >= 5; });
    return wire::answer(200);
  });
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] { ok += pool.send(post(server.url("/"))).status == 200; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 3);
  got = server.requests();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NE(got[2].client_port, got[3].client_port);
  EXPECT_NE(got[3].client_port, got[4].client_port);
  EXPECT_NE(got[2].client_port, got[4].client_port);
  EXPECT_EQ(pool.idle_count(), 2u);
}

TEST_P(HttpContract, PoolReopensAConnectionTheServerClosed) {
  Server server;
  http::Pool pool(1);
  wire::Reply then_close = wire::answer(200, "first");
  then_close.close_after = true;  // as a server does when a kept connection idles out
  server.enqueue(then_close);
  EXPECT_EQ(pool.send(post(server.url("/"))).body, "first");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool.send(post(server.url("/"))).status, 200);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].client_port, got[1].client_port);
}

// What a server answers, through each back-end, as the service clients
// read it: a redirect is never the transcript nor the cleaned text (3xx
// bodies with a "text" in them), a transcript reaches the program without
// the controls that would drive a terminal, and an answer that is one
// object of 380 000 members (3.8 MB, under the answer cap) is read in
// linear time, its repeated "text" taking the later value.
TEST_P(HttpContract, ServiceClientsTakeTextOnlyFromA2xxAnswerAndWithoutControls) {
  Server server;
  const services::Endpoint stt{server.url("/stt"), "m", "", false};
  const services::Endpoint llm{server.url("/llm"), "m", "", false};
  const http::Timeouts timeouts{5000ms, 5000ms};
  auto transcribe = [&] { return stt_groq::transcribe("RIFF", stt, "en", "", timeouts); };
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    wire::Reply redirect = wire::answer(status, R"({"text":"from the redirect"})");
    redirect.headers = {{"Location", server.url("/elsewhere")}};
    server.enqueue(redirect);
    EXPECT_THROW(transcribe(), stt_groq::OtherTranscriptionError);
    redirect.body = R"({"choices":[{"message":{"content":"from the redirect"}}]})";
    server.enqueue(redirect);
    EXPECT_EQ(llm_cleanup::cleanup("one two three four", llm, "", timeouts), "one two three four");
  }

  server.enqueue(wire::answer(
      200, R"({"text":"title\u001b]0;PWNED\u0007 clear\u001b[2J\r\nline\u009b6n\u007f\tend"})"));
  EXPECT_EQ(transcribe(), "title]0;PWNED clear[2J\nline6n\tend");
  server.enqueue(
      wire::answer(200, R"({"choices":[{"message":{"content":"a\u001b[31m red \u0085b c d"}}]})"));
  EXPECT_EQ(llm_cleanup::cleanup("one two three four", llm, "", timeouts), "a[31m red b c d");

  static const char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string big = "{\"text\":\"first\"";
  for (int i = 0; i < 380000; ++i) {
    char name[] = ",\"....\":10";
    for (int k = 5, v = i; k >= 2; --k, v /= 62) name[k] = DIGITS[v % 62];
    big += name;
  }
  big += ",\"text\":\"last\"}";
  ASSERT_LT(big.size(), http::MAX_ANSWER_BYTES);
  server.enqueue(wire::answer(200, big));
  EXPECT_EQ(transcribe(), "last");
}

// The requests a test sends, each with a body of its own kind.
struct BodyCase {
  const char* what;
  http::Request request;
};
inline std::vector<BodyCase> body_cases(const Server& server) {
  auto upload = post(server.url("/v1/audio/transcriptions"));
  upload.parts = {{"model", "m", "", ""}, {"file", std::string(200000, 'w'), "a.wav", "audio/wav"}};
  auto json = post(server.url("/v1/chat/completions"));
  json.headers = {{"Content-Type", "application/json"}};
  json.body = "{\"messages\":[]}";
  auto get = post(server.url("/v1/models"));
  get.method = "GET";
  return {{"multipart upload", upload},
          {"JSON body", json},
          {"empty body", post(server.url("/e"))},
          {"GET", get}};
}

TEST_P(HttpContract, AWholeRequestAnsweredByAHangUpIsSentOnceAndSaysSo) {
  // The server reads the whole request and closes without a word, on a
  // new connection and on a kept one: it may have done the work, so the
  // request is never sent again, by the pool or by the library.
  for (const bool kept : {false, true}) {
    for (std::size_t i = 0; i < 4; ++i) {
      // Before the server, whose threads use them until it is gone.
      std::mutex mutex;
      std::vector<int> ports;
      Server server;
      const BodyCase c = body_cases(server)[i];
      SCOPED_TRACE(std::string(c.what) + (kept ? ", kept connection" : ", new connection"));
      server.reply_with([&](const wire::Request& r) {
        std::lock_guard lock(mutex);
        const bool seen = std::find(ports.begin(), ports.end(), r.client_port) != ports.end();
        ports.push_back(r.client_port);
        return kept && !seen ? wire::answer(200, "first") : wire::drop();
      });
      const http::Request& request = c.request;
      http::Pool pool(1);
      if (kept) {
        EXPECT_EQ(pool.send(post(server.url("/first"))).body, "first");
      }
      const std::string what = failure_of<http::TransferError>([&] { pool.send(request); });
      EXPECT_EQ(what, http::NO_ANSWER_TEXT);
      const auto got = server.requests();
      ASSERT_EQ(got.size(), kept ? 2u : 1u) << "sent again";
      EXPECT_EQ(got.back().method, request.method);
    }
  }
}

TEST_P(HttpContract, PoolSendsOnceMoreOnlyAfterAKeptConnectionDiedBeforeTheWholeRequest) {
  // The server resets a kept connection while the upload is still coming:
  // it cannot have the request, which goes once more on a new connection,
  // and no more than once.
  for (const bool new_one_cut_too : {false, true}) {
    SCOPED_TRACE(new_one_cut_too ? "the new connection is cut as well" : "the new one answers");
    std::mutex mutex;
    std::vector<int> ports;
    Server server;
    server.cut_upload_when([&](const wire::Request& r) {
      std::lock_guard lock(mutex);
      const bool seen = std::find(ports.begin(), ports.end(), r.client_port) != ports.end();
      ports.push_back(r.client_port);
      return seen || (new_one_cut_too && ports.size() > 2);
    });
    http::Pool pool(1);
    EXPECT_EQ(pool.send(post(server.url("/first"))).status, 200);
    auto upload = post(server.url("/v1/audio/transcriptions"), 2000ms, 5000ms);
    // More than the sockets of both ends hold, so that the reset comes
    // while it is being written.
    upload.parts = {{"file", std::string(16 << 20, 'w'), "a.wav", "audio/wav"}};
    if (new_one_cut_too) {
      failure_of<http::ConnectError>([&] { pool.send(upload); });
    } else {
      EXPECT_EQ(pool.send(upload).status, 200);
    }
    const auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].client_port, got[0].client_port);
    EXPECT_NE(got[2].client_port, got[0].client_port);
    EXPECT_EQ(got[2].target, "/v1/audio/transcriptions");
  }
}

TEST_P(HttpContract, PoolDoesNotResendAnAnswerThatBroke) {
  // Part of an answer came: the request was served, and its failure is
  // the caller's.
  Server server;
  wire::Reply cut = wire::answer(200, std::string(1000, 'x'));
  cut.cut_short = true;
  server.enqueue(wire::answer(200));
  server.enqueue(cut);
  http::Pool pool(1);
  pool.send(post(server.url("/")));
  failure_of<http::TransferError>([&] { pool.send(post(server.url("/"))); });
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_P(HttpContract, PoolWarmsAheadOncePerIdleSpellOnTheConnectionTheNextRequestUses) {
  Server server;
  auto probe = post(server.url("/v1/models"));
  probe.method = "GET";
  http::Pool pool;
  EXPECT_TRUE(pool.warm(probe, std::chrono::hours(1)));
  EXPECT_FALSE(pool.warm(probe, std::chrono::hours(1))) << "warm already";
  EXPECT_EQ(pool.send(post(server.url("/v1/audio/transcriptions"))).status, 200);
  EXPECT_TRUE(pool.warm(probe, 0ms)) << "every spell is over";
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, "/v1/models");
  EXPECT_EQ(got[1].method, "POST");
  EXPECT_EQ(got[1].client_port, got[0].client_port);
  EXPECT_EQ(got[2].client_port, got[0].client_port);
  EXPECT_EQ(pool.idle_count(), 1u);
}

// How long `pool.send(request)` takes to answer or fail, from its call.
inline std::chrono::milliseconds time_of(http::Pool& pool, const http::Request& request) {
  const auto start = Clock::now();
  try {
    pool.send(request);
  } catch (const http::Error&) {
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_P(HttpContract, ARequestNeverWaitsForAWarmUpInFlight) {
  // The warm-up's probe meets a server that never answers it, one that
  // trickles its answer, or one that never takes a connection. The
  // request, sent while the probe is out, is answered (or fails) as soon
  // as it would have without the warm-up: it opens its own connection.
  struct Case {
    const char* what;
    Server::Mode mode;
    wire::Reply probe_reply;
    std::chrono::milliseconds connect;
  };
  const std::vector<Case> cases = {
      {"probe never answered", Server::Mode::serve, wire::hang(), 2000ms},
      {"probe answer trickles", Server::Mode::serve,
       wire::chunked(std::vector<std::string>(10, "x"), 300ms), 2000ms},
      {"server never takes a connection", Server::Mode::never_accept, wire::answer(200), 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.mode);
    if (c.mode == Server::Mode::serve)
      server.reply_with([&](const wire::Request& r) {
        return r.method == "GET" ? c.probe_reply : wire::answer(200, "transcript");
      });
    // The probe waits longer for its answer than the request may wait to
    // connect.
    auto probe = post(server.url("/v1/models"), c.connect, 3000ms);
    probe.method = "GET";
    const auto request = post(server.url("/v1/audio/transcriptions"), c.connect, 5000ms);

    http::Pool alone;
    const auto without = time_of(alone, request);
    http::Pool pool;
    std::thread warming([&] { pool.warm(probe); });
    while (!pool.warming()) std::this_thread::yield();
    const auto with = time_of(pool, request);
    warming.join();
    std::cout << "[ figures  ] " << GetParam().name << ", " << c.what << ": the request took "
              << without.count() << " ms alone, " << with.count()
              << " ms with the warm-up in flight\n";
    // Before, the request waited for the warm-up up to its own connect
    // time-out, then began.
    EXPECT_LT(with, without + c.connect / 2);
  }
}

// A request whose body is `body`, written by the test as it goes.
inline http::Request streamed(const std::string& url, std::shared_ptr<http::BodyStream> body,
                              std::chrono::milliseconds connect = 2000ms,
                              std::chrono::milliseconds answer = 2000ms) {
  auto r = post(url, connect, answer);
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.stream = std::move(body);
  return r;
}

// `send` on a thread of its own, so that the test can go on writing.
inline std::future<http::Response> sending(std::function<http::Response()> send) {
  return std::async(std::launch::async, std::move(send));
}

#define SKIP_UNLESS_IT_STREAMS()                                            \
  do {                                                                      \
    if (GetParam().cannot_stream) GTEST_SKIP() << GetParam().cannot_stream; \
  } while (false)

// Whether a request came with a body of unknown length.
inline bool is_streamed(const wire::Request& r) {
  return r.header("Transfer-Encoding").has_value();
}

TEST_P(HttpContract, AStreamedBodyGoesOutAsItIsWrittenAndItsTimeoutsRunFromItsEnd) {
  SKIP_UNLESS_IT_STREAMS();
  Server server;
  server.reply(wire::answer(200, "got it"));
  auto body = std::make_shared<http::BodyStream>();
  const auto request = streamed(server.url("/v1/audio/transcriptions"), body, 250ms, 500ms);
  http::Pool pool(1);
  body->write("first piece;");
  auto answer = sending([&] { return pool.send(request); });
  ASSERT_TRUE(server.wait_for_body_containing("first piece;"))
      << "nothing arrived while the body was being written";
  // Nothing more for longer than the answer time-out, and than the whole
  // exchange limit, while the body is still being written (a long
  // dictation): neither counts until the body ends.
  std::this_thread::sleep_for(http::exchange_limit(request.timeouts) + 200ms);
  body->write("second piece;");
  ASSERT_TRUE(server.wait_for_body_containing("second piece;"));
  EXPECT_EQ(server.request_count(), 0u) << "the body ended before it was finished";
  body->finish();

  const http::Response response = answer.get();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "got it");
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, "first piece;second piece;");
  EXPECT_EQ(got[0].header("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(got[0].header("Content-Length"));
  EXPECT_EQ(got[0].header("Content-Type"), "application/octet-stream");

  // The connection was kept for the next request.
  EXPECT_EQ(pool.send(post(server.url("/after"))).status, 200);
  ASSERT_EQ(server.request_count(), 2u);
  EXPECT_EQ(server.requests()[1].client_port, got[0].client_port);
}

TEST_P(HttpContract, AnAnswerBeforeAStreamedBodyEndsIsTakenAtOnce) {
  SKIP_UNLESS_IT_STREAMS();
  if (GetParam().answers_after_the_body) GTEST_SKIP() << GetParam().answers_after_the_body;
  Server server;
  server.answer_before_body_when(is_streamed);
  server.reply(wire::answer(411, "length required"));
  http::Pool pool(1);
  ASSERT_EQ(pool.send(post(server.url("/first"))).status, 411);
  auto body = std::make_shared<http::BodyStream>();
  body->write("never finished");
  auto answer = sending([&] { return pool.send(streamed(server.url("/up"), body)); });
  const bool answered = answer.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(answered) << "the answer waited for the end of the body";
  body->finish();  // lets a back-end that waited end
  const http::Response response = answer.get();
  EXPECT_EQ(response.status, 411);
  EXPECT_EQ(response.body, "length required");

  EXPECT_EQ(pool.send(post(server.url("/after"))).status, 411);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[2].client_port, got[1].client_port) << "the refused stream's connection was kept";
}

TEST_P(HttpContract, AnAbandonedStreamEndsTheExchangeAtOnceAndItsConnectionIsClosed) {
  SKIP_UNLESS_IT_STREAMS();
  Server server;
  http::Pool pool(1);
  ASSERT_EQ(pool.send(post(server.url("/first"))).status, 200);
  auto body = std::make_shared<http::BodyStream>();
  body->write("part of a recording");
  // An answer time-out far longer than the test.
  auto answer = sending([&] { return pool.send(streamed(server.url("/up"), body, 2000ms, 60s)); });
  ASSERT_TRUE(server.wait_for_body_containing("part of a recording"));
  const auto start = Clock::now();
  body->abandon();
  const std::string what = failure_of<http::AbandonedError>([&] { answer.get(); });
  EXPECT_EQ(what, http::ABANDONED_TEXT);
  EXPECT_LT(Clock::now() - start, 10s);

  EXPECT_EQ(pool.send(post(server.url("/after"))).status, 200);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u) << "the abandoned request counted as whole";
  EXPECT_NE(got[1].client_port, got[0].client_port) << "the abandoned stream's connection was kept";
}

TEST_P(HttpContract, AStreamOnAKeptConnectionThatDiedGoesOnceMoreFromItsStart) {
  SKIP_UNLESS_IT_STREAMS();
  std::mutex mutex;
  std::vector<int> ports;
  Server server;
  server.cut_upload_when([&](const wire::Request& r) {
    std::lock_guard lock(mutex);
    const bool seen = std::find(ports.begin(), ports.end(), r.client_port) != ports.end();
    ports.push_back(r.client_port);
    return seen;
  });
  http::Pool pool(1);
  ASSERT_EQ(pool.send(post(server.url("/first"))).status, 200);
  auto body = std::make_shared<http::BodyStream>();
  body->write("from the start;");
  auto answer = sending([&] { return pool.send(streamed(server.url("/up"), body)); });
  ASSERT_TRUE(server.wait_for_body_containing("from the start;"));
  body->write("and the rest");
  body->finish();
  EXPECT_EQ(answer.get().status, 200);
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].client_port, got[0].client_port);
  EXPECT_NE(got[2].client_port, got[0].client_port);
  EXPECT_EQ(got[2].body, "from the start;and the rest");
}

TEST_P(HttpContract, AWholeStreamAnsweredByAHangUpIsSentOnceAndSaysSo) {
  SKIP_UNLESS_IT_STREAMS();
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept connection" : "new connection");
    Server server;
    server.reply_with(
        [&](const wire::Request& r) { return is_streamed(r) ? wire::drop() : wire::answer(200); });
    http::Pool pool(1);
    if (kept) {
      ASSERT_EQ(pool.send(post(server.url("/first"))).status, 200);
    }
    auto body = std::make_shared<http::BodyStream>();
    body->write("the whole recording");
    auto answer = sending([&] { return pool.send(streamed(server.url("/up"), body)); });
    ASSERT_TRUE(server.wait_for_body_containing("the whole recording"));
    body->finish();
    const std::string what = failure_of<http::NoAnswerError>([&] { answer.get(); });
    EXPECT_EQ(what, http::NO_ANSWER_TEXT);
    EXPECT_EQ(server.request_count(), kept ? 2u : 1u) << "sent again";
  }
}

// The transcription of a recording streamed as it is made.
class StreamedStt {
 public:
  explicit StreamedStt(const Server& server) : service{server.url("/stt"), "m", "k3y", false} {}
  services::Endpoint service;
  const http::Timeouts timeouts{2000ms, 5000ms};
  const std::string wav = "RIFF" + std::string(2000, 'w');
};

TEST_P(HttpContract, AStreamedTranscriptionSendsTheFormAsTheAudioIsMade) {
  SKIP_UNLESS_IT_STREAMS();
  Server server;
  server.reply(wire::answer(200, R"({"text":" streamed words "})"));
  testing::LogCapture log;
  StreamedStt t(server);
  stt_groq::StreamedTranscription stream(t.service, encoder::Format::flac, "de", "Grafana.",
                                         t.timeouts);
  stream.audio("fLaC first;");
  ASSERT_TRUE(server.wait_for_body_containing("fLaC first;"))
      << "the audio did not go out as it came";
  stream.audio("second;");
  EXPECT_EQ(stream.finish(t.wav), "streamed words");

  const auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, "/stt");
  EXPECT_EQ(got[0].header("Authorization"), "Bearer k3y");
  EXPECT_EQ(got[0].header("Transfer-Encoding"), "chunked");
  ASSERT_EQ(got[0].parts.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"model", "m"}, {"language", "de"}, {"response_format", "json"}, {"prompt", "Grafana."}};
  for (const auto& [name, value] : fields) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(got[0].part(name));
    EXPECT_EQ(got[0].part(name)->content, value);
  }
  const auto* file = got[0].part("file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->content, "fLaC first;second;");
  EXPECT_EQ(file->filename, "audio.flac");
  EXPECT_EQ(file->content_type, "audio/flac");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"INFO Sending 18 bytes to STT server (model=m, lang=de)",
                                      "INFO Transcription: 18 bytes in -> 14 chars out"}));
}

TEST_P(HttpContract, AStreamedTranscriptionRefusedForItsLengthOrFormatGoesOnceAsAWholeUpload) {
  SKIP_UNLESS_IT_STREAMS();
  const std::string length =
      " \u2014 sending the whole recording; set stream_upload to false if this server never "
      "takes one";
  const std::string format = " \u2014 sending WAV; set upload_format to \"wav\" for this server";
  struct Case {
    const char* what;
    int status;
    const char* body;
    std::string warning;  // empty: no second upload
  };
  const std::vector<Case> cases = {
      {"411", 411, "", "STT server refused a streamed upload (HTTP 411)" + length},
      {"400 naming the length", 400, R"({"error":{"message":"Content-Length header is required"}})",
       "STT server refused a streamed upload (HTTP 400)" + length},
      {"400 naming the transfer coding", 400, R"({"detail":"chunked bodies unsupported"})",
       "STT server refused a streamed upload (HTTP 400)" + length},
      {"415", 415, "", "STT server refused the opus upload (HTTP 415)" + format},
      {"400 about something else", 400, R"({"error":{"message":"model not found"}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Server server;
    server.answer_before_body_when(is_streamed);
    server.reply_with([&](const wire::Request& r) {
      return is_streamed(r) ? wire::answer(c.status, c.body)
                            : wire::answer(200, R"({"text":"whole"})");
    });
    testing::LogCapture log;
    StreamedStt t(server);
    stt_groq::StreamedTranscription stream(t.service, encoder::Format::opus, "en", "", t.timeouts);
    stream.audio("OggS audio");
    ASSERT_TRUE(server.wait_for_requests(1));
    if (!c.warning.empty()) {
      EXPECT_EQ(stream.finish(t.wav), "whole");
      const auto lines = log.lines();
      EXPECT_TRUE(std::find(lines.begin(), lines.end(), "WARNING " + c.warning) != lines.end())
          << ::testing::PrintToString(lines);
    } else {
      try {
        stream.finish(t.wav);
        ADD_FAILURE() << "did not fail";
      } catch (const stt_groq::HttpStatusError& e) {
        EXPECT_EQ(e.status(), 400);
      }
    }
    const auto got = server.requests();
    ASSERT_EQ(got.size(), c.warning.empty() ? 1u : 2u);
    EXPECT_TRUE(is_streamed(got[0]));
    if (!c.warning.empty()) {
      EXPECT_FALSE(is_streamed(got[1]));
      ASSERT_TRUE(got[1].part("file"));
      EXPECT_EQ(got[1].part("file")->content, t.wav);
      EXPECT_EQ(got[1].part("file")->filename, "audio.wav");
    }
  }
}

TEST_P(HttpContract, AStreamedTranscriptionAnsweredByAHangUpFailsWithoutASecondUpload) {
  SKIP_UNLESS_IT_STREAMS();
  Server server;
  server.reply(wire::drop());
  StreamedStt t(server);
  stt_groq::StreamedTranscription stream(t.service, encoder::Format::flac, "en", "", t.timeouts);
  stream.audio("fLaC all of it");
  try {
    stream.finish(t.wav);
    ADD_FAILURE() << "did not fail";
  } catch (const stt_groq::OtherTranscriptionError& e) {
    EXPECT_EQ(std::string(e.what()), http::NO_ANSWER_TEXT);
  }
  EXPECT_EQ(server.request_count(), 1u) << "sent again";
}

}  // namespace contract
}  // namespace sayvel::testing
