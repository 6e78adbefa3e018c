// UTF-8 helpers: counts, trims, word runs and cuts in code points, with
// Unicode white space.
#include <gtest/gtest.h>

#include "core/base/text.h"

namespace sayvel {
namespace {

TEST(Text, CountsCodePointsNotBytes) {
  EXPECT_EQ(text::count(""), 0u);
  EXPECT_EQ(text::count("abc"), 3u);
  EXPECT_EQ(text::count("gr\u00fc\u00dfe"), 5u);     // two-byte
  EXPECT_EQ(text::count("\u65e5\u672c\u8a9e"), 3u);  // three-byte
  EXPECT_EQ(text::count("\U0001F600 ok"), 4u);       // four-byte
  EXPECT_EQ(text::decode("a\u00e9\U0001F600"), U"a\u00e9\U0001F600");
}

TEST(Text, MalformedBytesCountOneEach) {
  // A stray continuation byte, a truncated sequence, an overlong '/', an
  // encoded surrogate: each bad lead byte is one U+FFFD, and decoding
  // resumes right after it.
  EXPECT_EQ(text::decode("a\x80z"), U"a\uFFFDz");
  EXPECT_EQ(text::decode("\xe6\x97"), U"\uFFFD\uFFFD");
  EXPECT_EQ(text::decode("\xc0\xaf"), U"\uFFFD\uFFFD");
  EXPECT_EQ(text::decode("\xed\xa0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(text::count("\xff\xfe"), 2u);
}

TEST(Text, UnicodeWhiteSpace) {
  for (char32_t c :
       {U' ', U'\t', U'\n', U'\v', U'\f', U'\r', U'\x1c', U'\x1f', U'\x85', U'\xa0', U'\u1680',
        U'\u2000', U'\u2007', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'})
    EXPECT_TRUE(text::is_space(c)) << static_cast<unsigned>(c);
  for (char32_t c : {U'a', U'\0', U'\x08', U'\u180e', U'\u200b', U'\u2060', U'\ufeff', U'\u00ad'})
    EXPECT_FALSE(text::is_space(c)) << static_cast<unsigned>(c);
}

TEST(Text, TrimAndBlank) {
  struct Case {
    std::string in, trimmed;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\u3000\u00a0 word \u2003\n", "word"},
      {"  two  words ", "two  words"},
      {"\u00e9", "\u00e9"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(text::is_blank(c.in), c.trimmed.empty()) << c.in;
  }
}

TEST(Text, WordsAreRunsBetweenWhiteSpace) {
  using W = std::vector<std::string>;
  EXPECT_EQ(text::words(""), W{});
  EXPECT_EQ(text::words(" \u3000 "), W{});
  EXPECT_EQ(text::words("one"), W{"one"});
  EXPECT_EQ(text::words("\n caf\u00e9\u00a0cr\u00e8me\u2003\u2003br\u00fbl\u00e9e\t"),
            (W{"caf\u00e9", "cr\u00e8me", "br\u00fbl\u00e9e"}));
  EXPECT_EQ(text::words("a-b,c d"), (W{"a-b,c", "d"}));
}

TEST(Text, CutNeverSplitsACharacter) {
  EXPECT_EQ(text::cut("\u65e5\u672c\u8a9e", 2), "\u65e5\u672c");
  EXPECT_EQ(text::cut("a\U0001F600b", 2), "a\U0001F600");
  EXPECT_EQ(text::cut("short", 200), "short");
  EXPECT_EQ(text::cut("abc", 0), "");
}

}  // namespace
}  // namespace sayvel

namespace sayvel {
namespace {

// Text from a server loses what could drive a terminal, and nothing else.
TEST(Text, StripControlsKeepsTabLineFeedAndEveryPrintableCharacter) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \u00e9 \u2014 \U0001F600", "plain \u00e9 \u2014 \U0001F600"},
      {"a\tb\nc", "a\tb\nc"},
      {"\x1b]0;PWNED\x07title", "]0;PWNEDtitle"},
      {"\x1b[2Jclear\r\n", "[2Jclear\n"},
      {std::string("nul\0byte", 8), "nulbyte"},
      {"del\x7f c1\u0085\u009b6n", "del c16n"},
      {"bad\xff\x9b byte", "bad\ufffd\ufffd byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(text::strip_controls(c.in), c.out);
}

TEST(Text, MarkupEscapeWritesEntities) {
  EXPECT_EQ(text::markup_escape("<b>Tom & \"Jerry\"</b> isn't"),
            "&lt;b&gt;Tom &amp; &quot;Jerry&quot;&lt;/b&gt; isn&apos;t");
  EXPECT_EQ(text::markup_escape("plain \u2014"), "plain \u2014");
}

}  // namespace
}  // namespace sayvel
