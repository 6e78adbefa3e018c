// The libcurl back-end against real sockets: the HTTP contract that every
// back-end meets (support/http_contract.h), and a request as a server
// library of its own parses it.
#include <gtest/gtest.h>

#include "core/services/http.h"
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

}  // namespace
}  // namespace sayvel
