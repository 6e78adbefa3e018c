// The banner's service lines: Groq by default; for a server of the user's
// own only its scheme, host and port, never a path, query or password; the
// receiver's address without its user name, password or query.
#include <gtest/gtest.h>

#include "app/app.h"

namespace sayvel {
namespace {

TEST(Banner, SttLineNamesTheServerWithoutItsPathOrCredentials) {
  struct Case {
    const char* stt_url;
    const char* line;
  };
  const Case cases[] = {
      {nullptr, "  STT    : Groq Whisper\n"},
      {"", "  STT    : Groq Whisper\n"},
      {"http://127.0.0.1:8080/v1/audio/transcriptions", "  STT    : http://127.0.0.1:8080\n"},
      {"https://me:s3cret@speech.example:443/v1/t?key=abc",
       "  STT    : https://speech.example:443\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stt_url ? c.stt_url : "(absent)");
    config::Settings settings(config::DEFAULTS);
    if (c.stt_url) settings.set("stt_url", c.stt_url);
    std::string banner = app::banner_text(settings, Platform::linux);
    EXPECT_NE(banner.find(c.line), std::string::npos) << banner;
    EXPECT_EQ(banner.find("s3cret"), std::string::npos);
    EXPECT_EQ(banner.find("key=abc"), std::string::npos);
  }
}

// The receiver's address is shown whole but for what may carry a key.
TEST(Banner, RemoteLineMasksCredentialsAndQuery) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://10.0.0.5:8765/paste", "http://10.0.0.5:8765/paste"},
      {"https://me:s3cret@host.example:8765/paste?token=abc",
       "https://***:***@host.example:8765/paste?***"},
      {"https://s3cret@host.example/p#key=abc", "https://***@host.example/p#***"},
      {"http://host?key=abc#frag", "http://host?***#***"},
      {"https://host.example/a@b/c", "https://host.example/a@b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    config::Settings settings(config::DEFAULTS);
    settings.set("remote_url", c.url);
    std::string banner = app::banner_text(settings, Platform::windows);
    EXPECT_NE(banner.find("  Remote : " + std::string(c.shown) + "\n"), std::string::npos)
        << banner;
    EXPECT_EQ(banner.find("s3cret"), std::string::npos);
    EXPECT_EQ(banner.find("abc"), std::string::npos);
  }
}

}  // namespace
}  // namespace sayvel
