// The libcurl back-end against real sockets: the HTTP contract that every
// back-end meets (support/http_contract.h), and a request as a server
// library of its own parses it. A streamed body is written on one thread
// and sent on another.
// ctest-labels: concurrency
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "core/services/http.h"
#include "support/files.h"
#include "support/http_contract.h"
#include "support/loopback_server.h"

namespace sayvel {
namespace {

using namespace std::chrono_literals;
using testing::HttpBackend;
using testing::HttpContract;

INSTANTIATE_TEST_SUITE_P(Curl, HttpContract, ::testing::Values(HttpBackend{"curl", &http::init}),
                         HttpContract::backend_name);

// The contract's server parses requests itself; cpp-httplib reads them too,
// as an ordinary server would.
TEST(HttpCurl, RequestsReadAsAnOrdinaryServerReadsThem) {
  http::init();
  testing::LoopbackServer server;
  http::Request request;
  request.url = server.url("/a/b?x=1");
  request.timeouts = {2000ms, 2000ms};
  request.headers = {{"Content-Type", "application/json"}};
  request.body = "{\"a\":1}";
  ASSERT_EQ(http::send(request).status, 200);
  auto got = server.last_request();
  EXPECT_EQ(got.path, "/a/b");
  EXPECT_EQ(got.body, request.body);

  request.body.clear();
  request.headers.clear();
  request.parts = {{"field", "t\xc3\xa9xt", "", ""},
                   {"file", std::string(5000, '\0'), "a.wav", "audio/wav"}};
  ASSERT_EQ(http::send(request).status, 200);
  got = server.last_request();
  ASSERT_EQ(got.parts.size(), 2u);
  ASSERT_TRUE(got.part("file"));
  EXPECT_EQ(got.part("file")->content, std::string(5000, '\0'));
  EXPECT_EQ(got.part("file")->filename, "a.wav");
}

// A certificate for 127.0.0.1 (or the names `names` gives) and its key,
// made with the openssl tool.
struct Certificate {
  std::string cert;
  std::string key;
};
Certificate make_certificate(const std::filesystem::path& dir, const std::string& name,
                             const std::string& names = "IP:127.0.0.1") {
  Certificate c{(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
  const std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
      " -addext subjectAltName=" + names + " -keyout '" + c.key + "' -out '" + c.cert +
      "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a cert");
  return c;
}

// Takes a variable out of the environment for the life of the object.
class ScopedUnset {
 public:
  explicit ScopedUnset(std::string name) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    ::unsetenv(name_.c_str());
  }
  ~ScopedUnset() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  }
  ScopedUnset(const ScopedUnset&) = delete;
  ScopedUnset& operator=(const ScopedUnset&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

TEST(HttpCurl, TrustsTheCertificatesTheEnvironmentNames) {
  http::init();
  testing::ScratchDir dir;
  const Certificate served = make_certificate(dir.path(), "served");
  const Certificate other = make_certificate(dir.path(), "other");
  // A hashed folder holding the served certificate, as SSL_CERT_DIR wants.
  const auto hashed = dir.path() / "hashed";
  std::filesystem::create_directories(hashed);
  std::filesystem::copy_file(served.cert, hashed / "served.pem");
  ASSERT_EQ(std::system(("openssl rehash '" + hashed.string() + "' >/dev/null 2>&1").c_str()), 0);
  testing::LoopbackServer server(served.cert, served.key);

  struct Case {
    const char* what;
    std::optional<std::string> bundle, file, folder;  // CURL_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"none named", {}, {}, {}, false},
      {"SSL_CERT_FILE", {}, served.cert, {}, true},
      {"CURL_CA_BUNDLE", served.cert, {}, {}, true},
      {"SSL_CERT_DIR", {}, {}, hashed.string(), true},
      {"SSL_CERT_DIR beside SSL_CERT_FILE", {}, served.cert, "/nonexistent", true},
      {"SSL_CERT_FILE of another issuer", {}, other.cert, {}, false},
      // The bundle alone counts when it is set, as with curl's tool.
      {"CURL_CA_BUNDLE beside SSL_CERT_FILE", other.cert, served.cert, {}, false},
      {"empty CURL_CA_BUNDLE beside SSL_CERT_FILE", std::string(), served.cert, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The machine's own values go first, whatever they are.
    ScopedUnset unset[] = {ScopedUnset("CURL_CA_BUNDLE"), ScopedUnset("SSL_CERT_FILE"),
                           ScopedUnset("SSL_CERT_DIR")};
    std::optional<testing::ScopedEnv> env[3];
    if (c.bundle) env[0].emplace("CURL_CA_BUNDLE", *c.bundle);
    if (c.file) env[1].emplace("SSL_CERT_FILE", *c.file);
    if (c.folder) env[2].emplace("SSL_CERT_DIR", *c.folder);
    http::Request request;
    request.method = "GET";
    request.url = server.url("/models");
    request.timeouts = {5000ms, 5000ms};
    if (c.trusted) {
      EXPECT_EQ(http::send(request).status, 200);
    } else {
      EXPECT_THROW(http::send(request), http::ConnectError);
    }
  }
}

// The cause of a refused certificate as the library really reports it: one
// for another name, trusted through CURL_CA_BUNDLE, is a host-name
// mismatch; the same one not trusted is an untrusted certificate.
TEST(HttpCurl, ARefusedCertificateNamesItsCause) {
  http::init();
  testing::ScratchDir dir;
  const Certificate elsewhere = make_certificate(dir.path(), "elsewhere", "DNS:elsewhere.test");
  testing::LoopbackServer server(elsewhere.cert, elsewhere.key);
  ScopedUnset unset[] = {ScopedUnset("CURL_CA_BUNDLE"), ScopedUnset("SSL_CERT_FILE"),
                         ScopedUnset("SSL_CERT_DIR")};
  struct Case {
    const char* what;
    std::optional<std::string> bundle;
    http::TlsProblem problem;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"trusted, for another name", elsewhere.cert, http::TlsProblem::host_mismatch,
       "TLS: the server's certificate does not match the host name"},
      {"not trusted", std::nullopt, http::TlsProblem::untrusted,
       "TLS: the server's certificate is not trusted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing::ScopedEnv> env;
    if (c.bundle) env.emplace("CURL_CA_BUNDLE", *c.bundle);
    http::Request request;
    request.method = "GET";
    request.url = server.url("/models");
    request.timeouts = {5000ms, 5000ms};
    try {
      http::send(request);
      ADD_FAILURE() << "no failure";
    } catch (const http::ConnectError& e) {
      EXPECT_EQ(e.tls(), c.problem) << e.what();
      EXPECT_EQ(http::tls_problem_text(e.tls()), c.text);
    }
  }
}

}  // namespace
}  // namespace sayvel
