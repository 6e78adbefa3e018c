// The vocabulary prompt built from the user's word list.
#include <gtest/gtest.h>

#include "core/settings/custom_words.h"

namespace sayvel {
namespace {

using Words = std::vector<std::string>;
using Json = nlohmann::ordered_json;

TEST(CustomWords, BuildsTheJoinedPrompt) {
  struct Case {
    std::optional<Words> words;
    std::string prompt;
  };
  // Entries are trimmed, U+3000 and U+00A0 included, and blank ones dropped; the rest keep their
  // order, case and repeats, so b, a, b, blank, A gives "b, a, b, A.". The closing full stop is
  // added whatever the last word ends with, hence "etc..".
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {Words{}, ""},
      {Words{"", "   "}, ""},
      {Words{"\u3000\u00a0", "\n\t"}, ""},
      {Words{" foo ", "bar"}, "foo, bar."},
      {Words{"Kubernetes"}, "Kubernetes."},
      {Words{"etc."}, "etc.."},
      {Words{"b", "a", "b", " ", "A"}, "b, a, b, A."},
      {Words{"\u00a0na\u00efve caf\u00e9\u3000", "\u65e5\u672c"},
       "na\u00efve caf\u00e9, \u65e5\u672c."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(custom_words::build_prompt(c.words), c.prompt);
    // An absent list is tried only as nullopt; a present one must give the same prompt as JSON.
    if (c.words) {
      EXPECT_EQ(custom_words::build_prompt(Json(*c.words)), c.prompt);
    }
  }
  EXPECT_EQ(custom_words::build_prompt(), "");
}

TEST(CustomWords, JsonSettingOtherThanAListOfTexts) {
  EXPECT_EQ(custom_words::build_prompt(Json()), "");
  EXPECT_EQ(custom_words::build_prompt(Json("foo")), "");
  EXPECT_EQ(custom_words::build_prompt(Json::object()), "");
  // Members that are not texts are skipped, nested lists included, without losing their
  // neighbours.
  EXPECT_EQ(custom_words::build_prompt(Json::parse(R"([" foo", null, 3, ["x"], "bar "])")),
            "foo, bar.");
}

}  // namespace
}  // namespace sayvel
