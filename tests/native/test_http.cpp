// The libcurl back-end against real sockets: what goes on the wire, how
// each way of failing is classified, and the two separate time-outs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <thread>

#include "core/http.h"
#include "support/loopback_server.h"

namespace sayvel {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackServer;
using testing::Reply;
using Clock = std::chrono::steady_clock;

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::init(); }
};

http::Request post(const std::string& url, std::chrono::milliseconds connect = 2000ms,
                   std::chrono::milliseconds answer = 2000ms) {
  http::Request r;
  r.url = url;
  r.timeouts = {connect, answer};
  return r;
}

// A listening socket on 127.0.0.1 run by hand, for behaviour no HTTP server
// shows: a full accept queue, or a peer that accepts and then closes or
// stays silent.
class RawListener {
 public:
  enum class Mode { never_accept, accept_and_close, accept_and_stay_silent };

  explicit RawListener(Mode mode) : mode_(mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 0) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("raw listener set-up failed");
    port_ = ntohs(addr.sin_port);
    if (mode_ == Mode::never_accept) {
      // Fill the accept queue so that further handshakes are not answered.
      for (int i = 0; i < 4; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        fillers_.push_back(c);
      }
      std::this_thread::sleep_for(100ms);
    } else {
      thread_ = std::thread([this] { run(); });
    }
  }
  ~RawListener() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    for (int c : fillers_) ::close(c);
    for (int c : accepted_) ::close(c);
    ::close(fd_);
  }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + "/";
  }

 private:
  void run() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      if (mode_ == Mode::accept_and_close) {
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);  // the request arrives, then the peer goes away
        ::close(c);
      } else {
        accepted_.push_back(c);
      }
    }
  }

  Mode mode_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<int> fillers_;
  std::vector<int> accepted_;
};

TEST_F(Http, SendsMethodHeadersAndBodyAndReturnsAnyStatus) {
  LoopbackServer server;
  server.reply(testing::answer(418, "short and stout"));
  auto request = post(server.url("/a/b?x=1&y=2"));
  request.headers = {{"Content-Type", "application/json"}, {"X-Thing", "v\xc3\xa4lue"}};
  request.body = std::string("{\"a\":\"\0\",\"b\":1}", 15);

  const http::Response response = http::send(request);

  EXPECT_EQ(response.status, 418);
  EXPECT_EQ(response.body, "short and stout");
  const auto got = server.last_request();
  EXPECT_EQ(got.method, "POST");
  EXPECT_EQ(got.path, "/a/b");
  EXPECT_EQ(got.target, "/a/b?x=1&y=2");
  EXPECT_EQ(got.header("Content-Type"), "application/json");
  EXPECT_EQ(got.header("X-Thing"), "v\xc3\xa4lue");
  EXPECT_FALSE(got.header("Expect"));
  EXPECT_EQ(got.body, request.body);
}

TEST_F(Http, MultipartPartsArriveAsTheServerParsesThem) {
  LoopbackServer server;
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

TEST_F(Http, EachSendOpensItsOwnConnection) {
  LoopbackServer server;
  http::send(post(server.url("/")));
  http::send(post(server.url("/")));
  const auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].client_port, got[1].client_port);
}

TEST_F(Http, RefusedConnectionIsAConnectFailure) {
  EXPECT_THROW(http::send(post("http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/")),
               http::ConnectError);
}

TEST_F(Http, UnresolvableHostIsAConnectFailure) {
  EXPECT_THROW(http::send(post("http://no-such-host.invalid/")), http::ConnectError);
}

TEST_F(Http, PeerClosingBeforeAnyAnswerIsAConnectFailure) {
  RawListener peer(RawListener::Mode::accept_and_close);
  EXPECT_THROW(http::send(post(peer.url())), http::ConnectError);
}

TEST_F(Http, UnusableUrlIsAnOtherFailure) {
  for (const char* url : {"", "ftp://127.0.0.1/x", "not a url"}) {
    SCOPED_TRACE(url);
    EXPECT_THROW(
        {
          try {
            http::send(post(url));
          } catch (const http::ConnectError&) {
            ADD_FAILURE() << "classified as a connect failure";
            throw;
          }
        },
        http::TransferError);
  }
}

TEST_F(Http, SilentServerFailsAfterTheAnswerTimeoutAsAnOtherFailure) {
  LoopbackServer server;
  server.reply(testing::hang());
  const auto start = Clock::now();
  EXPECT_THROW(http::send(post(server.url("/"), 500ms, 1000ms)), http::TransferError);
  EXPECT_GE(Clock::now() - start, 1000ms);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(Http, NoConnectionWithinTheConnectTimeoutIsAConnectFailure) {
  RawListener peer(RawListener::Mode::never_accept);
  const auto start = Clock::now();
  EXPECT_THROW(http::send(post(peer.url(), 300ms, 5000ms)), http::ConnectError);
  // libcurl keeps time in whole milliseconds on a clock of its own, so its
  // deadline can come a fraction of a millisecond before ours.
  EXPECT_GE(Clock::now() - start, 290ms);
}

TEST_F(Http, TlsHandshakeNotFinishedWithinTheConnectTimeoutIsAConnectFailure) {
  // TCP connects at once; the handshake then gets no answer.
  RawListener peer(RawListener::Mode::accept_and_stay_silent);
  const auto start = Clock::now();
  EXPECT_THROW(http::send(post(peer.url("https"), 400ms, 5000ms)), http::ConnectError);
  EXPECT_GE(Clock::now() - start, 390ms);  // libcurl's millisecond clock, as above
}

TEST_F(Http, ConnectTimeoutDoesNotBoundTheWaitForTheAnswer) {
  LoopbackServer server;
  server.reply(testing::delayed(1500ms, testing::answer(200, "late")));
  const auto response = http::send(post(server.url("/"), 200ms, 4000ms));
  EXPECT_EQ(response.body, "late");
}

TEST_F(Http, AnswerTimeoutBoundsSilenceNotTheWholeAnswer) {
  // Six pieces 500 ms apart: 2.5 s in all, longer than the 1.5 s answer
  // time-out, but never silent that long.
  LoopbackServer server;
  server.reply(testing::chunked({"a", "b", "c", "d", "e", "f"}, 500ms));
  const auto response = http::send(post(server.url("/"), 1000ms, 1500ms));
  EXPECT_EQ(response.body, "abcdef");
}

TEST_F(Http, SelfSignedCertificateIsRejected) {
  const auto dir = std::filesystem::temp_directory_path() / ("sayvel-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto [cert, key] = testing::make_self_signed_cert(dir.string());
  LoopbackServer server(cert, key);
  try {
    http::send(post(server.url("/")));
    ADD_FAILURE() << "the self-signed certificate was accepted";
  } catch (const http::ConnectError& e) {
    EXPECT_NE(std::string(e.what()).find("certificate"), std::string::npos) << e.what();
  }
  EXPECT_EQ(server.request_count(), 0u);
  std::filesystem::remove_all(dir);
}

TEST_F(Http, PoolKeepsItsConnectionAndOpensAnotherWhenBusy) {
  LoopbackServer server;
  http::Pool pool(2);
  pool.send(post(server.url("/")));
  pool.send(post(server.url("/")));
  auto got = server.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].client_port, got[1].client_port);

  // Each request is held until all three have arrived, so they overlap.
  std::mutex mutex;
  std::condition_variable all_in;
  int arrived = 2;  // the two requests above
  server.reply_with([&](const testing::RecordedRequest&) {
    std::unique_lock lock(mutex);
    ++arrived;
    all_in.notify_all();
    all_in.wait_for(lock, 10s, [&] { return arrived >= 5; });
    return testing::answer(200);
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

}  // namespace
}  // namespace sayvel
