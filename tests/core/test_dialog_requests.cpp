// The macOS settings dialogs' requests to the dialog process and the
// readings of its answers, over a scripted runner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ui/dialog_requests.h"
#include "support/log_capture.h"

namespace sayvel {
namespace {

using namespace dialog_requests;
using Outcome = Reply::Outcome;

// Each call overwrites seen with its three arguments and hands back the preset reply, so a test
// reads seen before the next call. The function from fn() holds a pointer to this object, which
// must outlive it.
struct ScriptedRunner {
  Reply reply;
  std::vector<std::string> seen;  // kind, input, ending
  Runner fn() {
    return [this](const std::string& kind, const std::string& input, const std::string& ext) {
      seen = {kind, input, ext};
      return reply;
    };
  }
};

TEST(DialogRequestsMac, InputMembersInOrderAndOutputEndings) {
  ScriptedRunner r{{Outcome::saved, "gsk_new", ""}, {}};
  // The message shows only the first eight and last four characters of the current key, so
  // gsk_abcdefgh12345678 becomes gsk_abcd...5678, and the text field starts empty instead of
  // holding the key.
  EXPECT_EQ(api_key_dialog(r.fn(), "gsk_abcdefgh12345678"), "gsk_new");
  // The request is compared as a string, so the order of the JSON members counts too.
  EXPECT_EQ(r.seen, (std::vector<std::string>{
                        "api_key",
                        R"({"title":"Groq API Key","message":"Current key: gsk_abcd...5678\n\n)"
                        R"(Paste a new key to replace it, or cancel.","text":""})",
                        ".txt"}));

  r.reply = {Outcome::saved, "a, b", ""};
  EXPECT_EQ(prompt_dialog_multiline(r.fn(), "Custom Words", "msg", "a"), "a, b");
  EXPECT_EQ(r.seen[1], R"({"title":"Custom Words","message":"msg","text":"a"})");
  EXPECT_EQ(r.seen[2], ".txt");

  // The toggle dialog has two values to return, so its answer is JSON under a .json ending, where
  // the other two take the reply's text as it is.
  r.reply = {Outcome::saved, R"({"text":"  be brief \n","enabled":false})", ""};
  auto answer = prompt_dialog_with_toggle(r.fn(), "Custom Prompt", "m", "p", true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text, "  be brief \n");  // the command trims it
  EXPECT_FALSE(answer->enabled);
  EXPECT_EQ(r.seen,
            (std::vector<std::string>{
                "toggle", R"({"title":"Custom Prompt","message":"m","text":"p","enabled":true})",
                ".json"}));
}

TEST(DialogRequestsMac, CancelIsSilentAndFailuresLogTheirLine) {
  testing::LogCapture log;
  ScriptedRunner r{{Outcome::cancelled, "", ""}, {}};
  EXPECT_FALSE(api_key_dialog(r.fn(), ""));
  EXPECT_FALSE(prompt_dialog_multiline(r.fn(), "t", "m", ""));
  EXPECT_FALSE(prompt_dialog_with_toggle(r.fn(), "t", "m", "", false));
  EXPECT_TRUE(log.lines().empty());

  r.reply = {Outcome::failed, "", "no answer within 300 s; the dialog process was killed"};
  EXPECT_FALSE(api_key_dialog(r.fn(), ""));
  EXPECT_FALSE(prompt_dialog_multiline(r.fn(), "t", "m", ""));
  EXPECT_FALSE(prompt_dialog_with_toggle(r.fn(), "t", "m", "", false));
  // The runner reports success here, but the text cannot be parsed: the caller gets no answer, as
  // after a failed run, and a fourth line is logged.
  r.reply = {Outcome::saved, "not json", ""};
  EXPECT_FALSE(prompt_dialog_with_toggle(r.fn(), "t", "m", "", false));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  const std::string KILLED = "no answer within 300 s; the dialog process was killed";
  EXPECT_EQ(lines[0], "ERROR API key dialog failed: " + KILLED);
  EXPECT_EQ(lines[1], "ERROR Multiline dialog failed: " + KILLED);
  EXPECT_EQ(lines[2], "ERROR Custom prompt dialog failed: " + KILLED);
  // Only the start of the line is compared, which leaves the detail after it free.
  EXPECT_EQ(lines[3].rfind("ERROR Custom prompt dialog failed: unreadable answer: ", 0), 0u);
  EXPECT_EQ(log.records()[0].logger, "sayvel.tray");
}

TEST(DialogRequestsMac, TextThatIsNotUtf8StillReachesTheDialog) {
  ScriptedRunner r{{Outcome::cancelled, "", ""}, {}};
  prompt_dialog_multiline(r.fn(), "t", "m", "caf\xe9");
  // The lone byte E9 is not valid UTF-8 and arrives as U+FFFD, the bytes EF BF BD; the valid text
  // before it is kept.
  EXPECT_EQ(r.seen[1], "{\"title\":\"t\",\"message\":\"m\",\"text\":\"caf\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace sayvel
