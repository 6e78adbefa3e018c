/*
 * Holds the settings JSON reader and writer to exact text. The tests build a document in code or
 * parse one, write it out and compare the whole result, so a changed space, escape or number form
 * fails here. Several feed the output back to the parser, which ties both halves to the same
 * rules. Bad values are met differently: the document writer and the number formatter throw
 * std::invalid_argument, the parser throws ParseError, and the inline writer puts a substitute in
 * place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/settings/json.h"
#include "core/settings/json_writer.h"

namespace sayvel {
namespace {

using namespace std::string_literals;
using json::Json;
using json::parse;
using json_writer::format_double;
using json_writer::write_document;

// The cases sit on both sides of each switch of notation: 0.0001 stays plain but 1e-05 takes an
// exponent, 1e15 is written out but 1e16 is not. Whole values keep ".0" so that they read back as
// floats, and exponents have a sign and at least two digits.
TEST(JsonWriter, NumbersInShortestRoundTripForm) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {0.4, "0.4"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {1.5e-7, "1.5e-07"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {1.5e300, "1.5e+300"},
      {-2.5e-300, "-2.5e-300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.0 / 3.0, "0.3333333333333333"},
      {-1234.5, "-1234.5"},
      {100.0, "100.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_double(c.value), c.text);
    // The text must give back the very same double. Since -0.0 == 0.0, only the text comparison
    // above catches a lost minus sign.
    EXPECT_EQ(std::strtod(format_double(c.value).c_str(), nullptr), c.value) << c.text;
  }
}

TEST(JsonWriter, NonFiniteNumbersAreRefused) {
  EXPECT_THROW(format_double(std::nan("")), std::invalid_argument);
  // One infinite member, even inside an object, refuses the whole document.
  EXPECT_THROW(write_document(Json{{"x", std::numeric_limits<double>::infinity()}}, "\n"),
               std::invalid_argument);
}

TEST(JsonWriter, NestedDocumentLayout) {
  // The expected text lists the members in the order they are assigned here, so the object must
  // keep insertion order and not sort by name.
  Json doc = Json::object();
  doc["hotkey"] = "alt_r";
  doc["n"] = 16000;
  doc["neg"] = -7;
  doc["f"] = 0.4;
  doc["flags"] = Json::array({true, false, nullptr});
  doc["empty_list"] = Json::array();
  doc["empty_obj"] = Json::object();
  doc["nested"] = Json::object();
  doc["nested"]["list"] = Json::array({Json::array({1, 2}), Json::object()});
  doc["nested"]["deep"] = Json{{"k", "v"}};
  const std::string expected =
      "{\n"
      "    \"hotkey\": \"alt_r\",\n"
      "    \"n\": 16000,\n"
      "    \"neg\": -7,\n"
      "    \"f\": 0.4,\n"
      "    \"flags\": [\n"
      "        true,\n"
      "        false,\n"
      "        null\n"
      "    ],\n"
      "    \"empty_list\": [],\n"
      "    \"empty_obj\": {},\n"
      "    \"nested\": {\n"
      "        \"list\": [\n"
      "            [\n"
      "                1,\n"
      "                2\n"
      "            ],\n"
      "            {}\n"
      "        ],\n"
      "        \"deep\": {\n"
      "            \"k\": \"v\"\n"
      "        }\n"
      "    }\n"
      "}\n";
  EXPECT_EQ(write_document(doc, "\n"), expected);

  // Deriving the CRLF text from the LF one works because no string in the document holds a
  // newline; each '\n' is layout.
  std::string crlf;
  for (char c : expected) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(write_document(doc, "\r\n"), crlf);
  EXPECT_EQ(write_document(Json::array(), "\n"), "[]\n");
  EXPECT_EQ(write_document(Json("x"), "\r\n"), "\"x\"\r\n");
}

TEST(JsonWriter, StringsAreAsciiWithLowerCaseEscapes) {
  // The explicit lengths matter for "nul\0!": without the 5, the std::string would end at the NUL.
  // DEL (0x7f) is escaped like the control characters, while the slash stays bare. For U+1F600,
  // taking off 0x10000 leaves 0xF600; its upper bits 0x3D give d83d and its lower ten bits 0x200
  // give de00.
  Json doc = Json::array({
      "caf\u00e9",
      "a\"b\\c/d",
      "\b\f\n\r\t",
      std::string("\x01\x1f\x7f", 3),
      std::string("nul\0!", 5),
      "detail \u2014 don't",
      "\U0001F600",  // above U+FFFF: a surrogate pair
      "\uFFFF",
  });
  doc.push_back(Json{{"cl\u00e9", 1}});  // names are escaped the same way
  EXPECT_EQ(write_document(doc, "\n"),
            "[\n"
            "    \"caf\\u00e9\",\n"
            "    \"a\\\"b\\\\c/d\",\n"
            "    \"\\b\\f\\n\\r\\t\",\n"
            "    \"\\u0001\\u001f\\u007f\",\n"
            "    \"nul\\u0000!\",\n"
            "    \"detail \\u2014 don't\",\n"
            "    \"\\ud83d\\ude00\",\n"
            "    \"\\uffff\",\n"
            "    {\n"
            "        \"cl\\u00e9\": 1\n"
            "    }\n"
            "]\n");
  // ...and read back to the same text.
  EXPECT_EQ(parse(write_document(doc, "\n")), doc);
}

TEST(JsonWriter, InvalidUtf8StringIsRefused) {
  // 0xC3 opens a two-byte sequence, but "(" is no continuation byte.
  EXPECT_THROW(write_document(Json(std::string("\xC3(")), "\n"), std::invalid_argument);
  // These three bytes would encode U+D800, a lone surrogate, which UTF-8 does not allow.
  EXPECT_THROW(write_document(Json(std::string("\xED\xA0\x80")), "\n"), std::invalid_argument);
}

TEST(JsonWriter, NumbersKeepTheirKindThroughParseAndWrite) {
  const std::string text =
      "{\n"
      "    \"wide\": 123456789012345678901234567890,\n"
      "    \"wide_negative\": -98765432109876543210,\n"
      "    \"u64\": 18446744073709551615,\n"
      "    \"i64\": -9223372036854775808,\n"
      "    \"float_int\": 2.0,\n"
      "    \"e15\": 1000000000000000.0,\n"
      "    \"e16\": 1e+16,\n"
      "    \"small\": 1e-05\n"
      "}\n";
  Json doc = parse(text);
  EXPECT_EQ(json::wide_integer_digits(doc["wide"]), "123456789012345678901234567890");
  // Integers past 64 bits must come back digit for digit, where a detour through double would
  // round them. The u64 and i64 members are the outermost values that still fit 64 bits.
  EXPECT_EQ(write_document(doc, "\n"), text);
  // At any width, beyond a double's range too, nested, among other numbers
  // (each keeps its place), and never inside a string.
  const std::string huge(400, '7'), negative = "-9" + std::string(350, '1');
  const std::string nested = "{\n    \"a\": [\n        1,\n        " + huge +
                             ",\n        2.5,\n        {\n" + "            \"b\": " + negative +
                             "\n        },\n        \"" + huge + "\",\n        3\n    ]\n}\n";
  Json wide = parse(nested);
  EXPECT_EQ(json::wide_integer_digits(wide["a"][3]["b"]), negative);
  EXPECT_EQ(wide["a"][4], huge);
  EXPECT_EQ(wide["a"][5], 3);
  EXPECT_EQ(write_document(wide, "\n"), nested);
  // Other spellings of the same values come out in the one layout.
  EXPECT_EQ(write_document(parse("[1E16, 1e15, 2e0, 0.00001, 10]"), "\n"),
            "[\n    1e+16,\n    1000000000000000.0,\n    2.0,\n    1e-05,\n    10\n]\n");
}

TEST(JsonParse, DeepButBoundedNestingRoundTrips) {
  // 1000 levels is the deepest nesting accepted; the refusal table below tries 1001.
  const std::string text = std::string(1000, '[') + std::string(1000, ']');
  Json doc = parse(text);
  EXPECT_EQ(parse(write_document(doc, "\n")), doc);
}

TEST(JsonParse, LaterDuplicateWinsInThePlaceOfTheFirst) {
  // "b" turns from an object into a string, so the later value replaces the earlier one whole and
  // nothing is merged.
  Json doc = parse(R"({"a": 1, "b": {"x": [1]}, "a": [2, 3], "b": "s"})");
  EXPECT_EQ(write_document(doc, "\n"),
            "{\n    \"a\": [\n        2,\n        3\n    ],\n    \"b\": \"s\"\n}\n");
}

TEST(JsonParse, RefusesWithLineAndColumnAndNeverQuotesTheText) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Lines and columns count from 1. In the second groq_api_key case the unclosed string opens at
  // column 19 and its 13 characters fill 20 to 32, so the error is at the end of input, column 33.
  // The s suffix keeps the bytes after a NUL, which a plain literal would lose on conversion to
  // std::string.
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "begins with a UTF-8 byte-order mark"},
      {"{\"k\": \"caf\xE9\"}", "is not valid UTF-8 text (at line 1, column 11)"},
      {"{\n  \"groq_api_key\": gsk_SECRET123\n}", "invalid JSON at line 2, column 19"},
      {"{\n  \"groq_api_key\": \"gsk_SECRET123", "invalid JSON at line 2, column 33"},
      {"{\"a\": 1} gsk_SECRET123", "invalid JSON at line 1, column 10"},
      {"", "invalid JSON at line 1, column 1"},
      {"[1e999]", "number out of range at line 1, column 6"},
      {std::string(1001, '[') + std::string(1001, ']'), "nesting deeper than 1000 levels"},
      // A NUL byte is no end of the input, wherever it stands.
      {"{\"hotkey\": \"f5\"}\n\0{\"groq_api_key\": \"gsk_SECRET123\"}"s,
       "holds a NUL byte (at line 2, column 1)"},
      {"{\"k\": \"gsk_SECRET123\0\"}"s, "holds a NUL byte (at line 1, column 21)"},
      {"{}\0"s, "holds a NUL byte (at line 1, column 3)"},
      {"{\"a\": 1}\n{\"groq_api_key\": \"gsk_SECRET123\"}", "invalid JSON at line 2, column 1"},
      // A wide integer takes its room in the positions.
      {"[" + std::string(400, '9') + ", gsk_SECRET123]", "invalid JSON at line 1, column 404"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.text);
      ADD_FAILURE() << "parsed: " << c.text;
    } catch (const json::ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      // Still guards the secret if someone edits an expected message above to quote the input.
      EXPECT_EQ(std::string(e.what()).find("SECRET"), std::string::npos);
    }
  }
}

// Unlike the document form, this one has no spaces or line breaks and leaves é unescaped. The bad
// byte becomes U+FFFD and NaN becomes null. The "a\xFF" literal is split before "b" because b is a
// hex digit and would join the escape.
TEST(JsonWriter, InlineFormForLogLines) {
  const std::string wide(30, '4');
  Json value =
      parse("[{\"k\": " + wide + ", \"s\": \"caf\u00e9 \\\"x\\\"\"}, 1.5, true, null, []]");
  EXPECT_EQ(json_writer::write_inline(value),
            "[{\"k\":" + wide + ",\"s\":\"caf\u00e9 \\\"x\\\"\"},1.5,true,null,[]]");
  // Nothing that a setting may hold makes it throw.
  EXPECT_EQ(json_writer::write_inline(Json::array({std::string("a\xFF"
                                                               "b"),
                                                   NAN})),
            "[\"a\uFFFDb\",null]");
}

}  // namespace
}  // namespace sayvel
