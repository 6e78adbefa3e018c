// The quoted-literal form of the transcript log line, against the literals
// the scripting languages' repr() writes for the same texts.
#include <gtest/gtest.h>

#include <string>

#include "core/settings/py_repr.h"

namespace sayvel {
namespace {

TEST(PyRepr, QuotesAndEscapesAsTheLiteralForm) {
  struct Case {
    std::string text;
    std::string literal;
  };
  const Case cases[] = {
      {"hello", "'hello'"},
      {"", "''"},
      {"it's", R"("it's")"},
      {R"(say "hi")", R"('say "hi"')"},
      {R"(it's "both")", R"('it\'s "both"')"},
      {"'", R"("'")"},
      {"\"", R"('"')"},
      {R"( '"\ )", R"(' \'"\\ ')"},
      {R"(a\b)", R"('a\\b')"},
      {"a\tb\nc\rd", R"('a\tb\nc\rd')"},
      {std::string("\x00\x1b\x7f", 3), R"('\x00\x1b\x7f')"},
      {"\U0001F44D ok", "'\U0001F44D ok'"},
      // No-break space (Zs), zero-width space (Cf), line separator (Zl),
      // private use (Co), a tag character (Cf, astral), unassigned (Cn) and
      // the ideographic space (Zs).
      {"\u00A0\u200B\u2028\uE000\U000E0001\u0378\u3000",
       R"('\xa0\u200b\u2028\ue000\U000e0001\u0378\u3000')"},
      {"caf\u00E9 \u65E5\u672C \u00AD", "'caf\u00E9 \u65E5\u672C \\xad'"},
      // A byte that starts no valid sequence reads as U+FFFD.
      {"a\xFF"
       "b",
       "'a\uFFFD"
       "b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(py_repr::quote(c.text), c.literal);
  }
}

TEST(PyRepr, PrintableTableEdges) {
  EXPECT_TRUE(py_repr::is_printable(U' '));
  EXPECT_TRUE(py_repr::is_printable(U'~'));
  EXPECT_FALSE(py_repr::is_printable(0x7F));
  EXPECT_FALSE(py_repr::is_printable(0xA0));
  EXPECT_TRUE(py_repr::is_printable(0xA1));
  EXPECT_FALSE(py_repr::is_printable(0xD800));    // surrogate
  EXPECT_TRUE(py_repr::is_printable(0x1F600));    // emoji
  EXPECT_FALSE(py_repr::is_printable(0x10FFFF));  // last code point, unassigned
}

}  // namespace
}  // namespace sayvel
