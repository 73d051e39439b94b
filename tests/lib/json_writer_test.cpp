/*
 * Checks the JSON writer against exact texts, against the project's own reader and against
 * nlohmann's serialiser. Most tests drive a Writer through chained calls and compare text(); the
 * offset test calls append_escaped directly, and the WriteValue tests hand a finished nlohmann
 * value to write(). Expected texts are compared byte for byte, so a change in spacing, escaping or
 * member order fails here even where the output would still be valid JSON.
 */
#include "lib/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "lib/json_reader.hpp"
#include "lib/utf8.hpp"

namespace tavilund::json {
namespace {

// {"a":1,"b":[1,2],"c":{},"d":[],"e":null,"f":true,"g":"x"}
std::string sample(Layout layout) {
  Writer w(layout);
  w.begin_object();
  w.member("a", 1);
  w.key("b").begin_array().value(1).value(2).end_array();
  w.key("c").begin_object().end_object();
  w.key("d").begin_array().end_array();
  // An empty optional is written as null; the member is not left out.
  w.member("e", std::optional<std::string>{});
  w.member("f", true);
  w.member("g", "x");
  w.end_object();
  // take() is called on the moved writer, so w counts as used up from here on. Tests that still
  // need the writer read text() instead.
  return std::move(w).take();
}

TEST(Writer, CompactLayoutHasNoWhiteSpace) {
  EXPECT_EQ(sample(Layout::Compact),
            R"({"a":1,"b":[1,2],"c":{},"d":[],"e":null,"f":true,"g":"x"})");
}

TEST(Writer, PrettyLayoutIndentsByTwoSpaces) {
  // In the pretty layout even plain numbers in an array get a line each, while empty containers
  // stay closed on one line and no newline follows the last brace.
  EXPECT_EQ(sample(Layout::Pretty),
            "{\n  \"a\": 1,\n  \"b\": [\n    1,\n    2\n  ],\n  \"c\": {},\n  \"d\": [],\n"
            "  \"e\": null,\n  \"f\": true,\n  \"g\": \"x\"\n}");
}

TEST(Writer, EmptyContainersAndNestingInBothLayouts) {
  struct Case {
    Layout layout;
    std::string expected;
  };
  for (const auto& c : {Case{Layout::Compact, "{}"}, Case{Layout::Pretty, "{}"}}) {
    Writer w(c.layout);
    w.begin_object().end_object();
    EXPECT_EQ(w.text(), c.expected);
  }
  Writer w(Layout::Pretty);
  w.begin_array()
      .begin_object()
      .member("k", std::int64_t{-5})
      .end_object()
      .begin_array()
      .end_array()
      .end_array();
  // The member sits two levels deep, hence four spaces. The empty array still gets its own comma,
  // line and indent as an element of the outer one.
  EXPECT_EQ(w.text(), "[\n  {\n    \"k\": -5\n  },\n  []\n]");
}

TEST(Writer, KeysKeepTheCallersOrder) {
  Writer w;
  w.begin_object()
      .member("z", 1)
      .member("a", 2)
      .member("m", std::uint64_t{18446744073709551615ULL})
      .end_object();
  // The value of "m" is the largest 64-bit unsigned number: taken as signed it would come out as
  // -1, and as a double it would lose its last digits.
  EXPECT_EQ(w.text(), R"({"z":1,"a":2,"m":18446744073709551615})");
}

TEST(Writer, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    const char* label;
    std::string in;
    std::string out;
  };
  // The input with a leading zero byte gives its length, 3, because a string built from the bare
  // literal would end at that byte and be empty.
  const std::vector<Case> cases = {
      {"short forms", "\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")"},
      {"other controls as lower-case hex", std::string("\x00\x01\x1f", 3),
       R"("\u0000\u0001\u001f")"},
      {"slash and DEL raw", "/\x7f", "\"/\x7f\""},
      {"non-ASCII raw", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80",
       "\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\""},
      {"line separators raw", "\xE2\x80\xA8", "\"\xE2\x80\xA8\""},
  };
  for (const auto& c : cases) {
    Writer w;
    w.value(c.in);
    EXPECT_EQ(w.text(), c.out) << c.label;
    EXPECT_FALSE(w.replaced_invalid_utf8()) << c.label;
  }
}

TEST(Writer, InvalidUtf8IsReplacedSoTheOutputStaysReadable) {
  Writer w;
  // The literals are split because a hex escape takes in every hex digit after it: the "b" and "c"
  // would otherwise become part of the escapes before them.
  w.begin_object()
      .member("n", std::string("a\xff"
                               "b\xE2\x80"
                               "c\xED\xA0\x80"))
      .end_object();
  EXPECT_TRUE(w.replaced_invalid_utf8());
  // Cuts the value out of the object: the five bytes {"n": stand before it and one closing brace
  // after it, six in all.
  auto back = read_text<std::string>(std::string(w.text()).substr(5, w.text().size() - 6));
  ASSERT_TRUE(back.ok()) << back.error().text();
  // One replacement per maximal ill-formed subpart: a cut-off sequence is one,
  // an encoded surrogate three (no prefix of it is well-formed).
  EXPECT_EQ(*back,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Writer, WrittenStringsReadBackUnchanged) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xC3\xA9\xF0\x9F\x98\x80";
  Writer w;
  w.value(all);
  auto back = read_text<std::string>(w.text());
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(*back, all);
}

// The string writer skips plain bytes a word at a time: every tricky text,
// placed at each offset within a word and across a word's end, comes out
// byte for byte as nlohmann's serialiser writes it.
TEST(Writer, StringsAtEveryOffsetMatchNlohmannsText) {
  const std::vector<std::string> tricky = {
      "",
      "plain text that is long enough for several words",
      "\"",
      "\\",
      std::string("\x00", 1),
      "\x01\x1f\b\f\n\r\t",
      " \x7f/",
      "\xC3\xA9",
      "\xE2\x80\x94",
      "\xF0\x9F\x98\x80",
      "\xE2\x80\xA8\xE2\x80\xA9",
      "\xEF\xBF\xBD",
      "\xff",
      "\xC3",
      "\xE2\x80",
      "\xED\xA0\x80",
      "\xC0\xAF",
      "\xF4\x90\x80\x80",
      "\x80\xBF",
      "a\"b\\c\x05"
      "d\xC3\xA9"
      "e",
  };
  for (const std::string& t : tricky) {
    // Prefixes of 0 to 9 bytes move the text through every position of an eight-byte word and past
    // its end. Writing t twice also puts two special bytes side by side, such as a cut-off
    // sequence followed at once by another lead byte.
    for (std::size_t before = 0; before <= 9; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}}) {
        const std::string in = std::string(before, 'x') + t + t + std::string(after, 'y');
        // The arguments ask for compact text, raw non-ASCII characters, and a replacement
        // character for invalid UTF-8 where dump would otherwise throw.
        const std::string expected = nlohmann::ordered_json(in).dump(
            -1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        // The bracket shows that append_escaped adds to what the string already holds.
        std::string out = "[";
        const bool clean = append_escaped(out, in);
        EXPECT_EQ(out, "[" + expected) << ::testing::PrintToString(in);
        EXPECT_EQ(clean, utf8::valid(in)) << ::testing::PrintToString(in);
      }
    }
  }
}

TEST(WriteValue, OrderedValuesKeepInsertionOrderInBothLayouts) {
  nlohmann::ordered_json v;
  v["z"] = 1;
  v["a"] = nlohmann::ordered_json::array({"x", nullptr, false, -2});
  v["e"] = nlohmann::ordered_json::object();
  v["f"] = 1.5;
  // JSON has no form for NaN, so null is expected in its place.
  v["n"] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(write(v), R"({"z":1,"a":["x",null,false,-2],"e":{},"f":1.5,"n":null})");
  EXPECT_EQ(write(v, Layout::Pretty),
            "{\n  \"z\": 1,\n  \"a\": [\n    \"x\",\n    null,\n    false,\n    -2\n  ],\n"
            "  \"e\": {},\n  \"f\": 1.5,\n  \"n\": null\n}");
}

TEST(WriteValue, DeepValuesDoNotExhaustTheStack) {
  nlohmann::json v = nlohmann::json::array();
  nlohmann::json* cur = &v;
  // Each array receives a single element, so no parent grows again after cur has moved into it and
  // the pointer stays valid.
  for (int i = 0; i < 100000; ++i) {
    cur->push_back(nlohmann::json::array());
    cur = &cur->back();
  }
  const std::string out = write(v);
  // One outer and 100,000 inner arrays give two brackets each and no commas, 200,002 bytes.
  // Writing by recursion would need a call frame for each level.
  EXPECT_EQ(out.size(), 2U * 100001U);
}

}  // namespace
}  // namespace tavilund::json
