/*
 * Hands byte strings to a StrictParser and checks which ones it refuses, which Kind a number gets
 * and how keys and strings come out unescaped. A text goes in with a callback on its RootItem, and
 * both the parser's own failure and one returned by the callback come back as the Result of read.
 * One parser serves a whole test, so a refused text must not spoil the next read.
 */
#include "json/strict_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::json {
namespace {

using namespace std::string_view_literals;

// Reads the whole text and drops it: the text's own failure or nothing.
Result<void> check(StrictParser& parser, std::string_view text) {
  // The callback takes no value out, yet bad input must still fail the read, even behind the root
  // as in "[] x".
  return parser.read(text, [](RootItem& root) { return root.skip(); });
}

TEST(StrictText, RefusesWhatNoStoredTextMayHold) {
  StrictParser parser;
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // substr(1, 256) drops one bracket at each end of the 258 characters and leaves 128 arrays. The
  // object around them is level 129, so objects and arrays must count towards the same limit.
  const std::string deep_object = "{\"a\":" + deep.substr(1, 256) + "}";
  struct Case {
    std::string text;
    // Must occur in the error message; find returns 0 for an empty text, which then demands no
    // particular wording.
    std::string_view mentions;
  };
  // The NUL rows use sv literals because a std::string built from a plain char pointer would stop
  // at the NUL and hold the valid text [1].
  const Case cases[] = {
      {.text = "\xEF\xBB\xBF[]", .mentions = "byte-order mark"},
      {.text = "[\"\xFF\"]", .mentions = "UTF-8"},
      {.text = "[\"\xED\xA0\x80\"]", .mentions = "UTF-8"},  // a surrogate encoded in UTF-8
      {.text = R"(["\uD800"])", .mentions = ""},            // lone surrogates in escapes
      {.text = R"(["\uDC00x"])", .mentions = ""},
      {.text = R"(["\uD800\u0041"])", .mentions = ""},
      {.text = std::string("[1]\0"sv), .mentions = "NUL"},
      {.text = std::string("[1]\0junk"sv), .mentions = "NUL"},
      {.text = "[] x", .mentions = ""},
      {.text = "{} {}", .mentions = ""},
      {.text = "1 2", .mentions = ""},
      {.text = "\"a\" \"b\"", .mentions = ""},
      {.text = "[1,]", .mentions = ""},
      {.text = "{\"a\":1,}", .mentions = ""},
      {.text = "\x0B[]", .mentions = ""},
      {.text = "[] // c", .mentions = ""},
      {.text = "[01]", .mentions = ""},
      {.text = "[1.]", .mentions = ""},
      {.text = "[.5]", .mentions = ""},
      {.text = "[1e]", .mentions = ""},
      {.text = "[+1]", .mentions = ""},
      {.text = "[-]", .mentions = ""},
      {.text = "[1x]", .mentions = ""},
      {.text = "[nul]", .mentions = ""},
      {.text = "[nulll]", .mentions = ""},
      {.text = "[tru]", .mentions = ""},
      {.text = "[\"a\x01\"]", .mentions = ""},
      {.text = R"(["abc"x])", .mentions = ""},  // strings are read from the text unless escaped
      {.text = R"({"a":"b"x})", .mentions = ""},
      {.text = R"("a"x)", .mentions = ""},
      {.text = R"({"a" x:1})", .mentions = ""},
      {.text = R"({"x":["y":0}]})", .mentions = ""},  // a string then ':' in an array
      {.text = R"([["y":0}])", .mentions = ""},
      {.text = R"([1,"y":{}])", .mentions = ""},
      {.text = "[\"\\x\"]", .mentions = ""},
      {.text = "", .mentions = ""},
      {.text = deep, .mentions = "nesting deeper than 128 levels"},
      {.text = deep_object, .mentions = "nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto read = check(parser, c.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().message.find(c.mentions), std::string::npos) << read.error().message;
  }
  // Scalars are legal roots, and the escaped pair D83D DE00 passes where a lone half is refused
  // above.
  for (std::string_view ok : {" \t\r\n[] \n"sv, "0"sv, " \"a\" "sv, "null"sv, "-0.5e+3"sv,
                              R"({"a":[{"b":null}],"c":"\uD83D\uDE00"})"sv}) {
    SCOPED_TRACE(testing::PrintToString(ok));
    auto read = check(parser, ok);
    EXPECT_TRUE(read.has_value()) << read.error().message;
  }
  EXPECT_TRUE(check(parser, deep.substr(1, 256)).has_value());  // 128 levels
}

TEST(StrictText, NumbersKeepTheKindOfTheirWrittenForm) {
  StrictParser parser;
  std::vector<std::pair<Kind, std::string>> seen;
  std::uint64_t biggest = 0;
  auto read = parser.read(
      "[443, 443.0, 4.43e2, 1E2, -0, -1, 18446744073709551615, 18446744073709551616, "
      "-9223372036854775808, -9223372036854775809, 0]",
      [&](RootItem& root) {
        return root.elements([&](Item& item) -> Result<void> {
          auto kind = item.kind();
          if (!kind) return std::unexpected(kind.error());
          seen.emplace_back(*kind, std::string(item.written_number()));
          if (*kind == Kind::Unsigned) biggest = std::max(biggest, item.unsigned_value());
          return {};
        });
      });
  ASSERT_TRUE(read.has_value()) << read.error().message;
  // The spelling decides first: a fraction or exponent gives Float even for a whole value such as
  // 443.0, and a minus sign gives Negative even for -0. Integers outside the 64-bit ranges become
  // Float: 18446744073709551615 is 2^64-1 and still fits, one more does not; -9223372036854775808
  // is -2^63 and fits, one less does not.
  const std::vector<std::pair<Kind, std::string>> expected{
      {Kind::Unsigned, "443"},
      {Kind::Float, "443.0"},
      {Kind::Float, "4.43e2"},
      {Kind::Float, "1E2"},
      {Kind::Negative, "-0"},
      {Kind::Negative, "-1"},
      {Kind::Unsigned, "18446744073709551615"},
      {Kind::Float, "18446744073709551616"},
      {Kind::Negative, "-9223372036854775808"},
      {Kind::Float, "-9223372036854775809"},
      {Kind::Unsigned, "0"},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(biggest, 18446744073709551615u);
}

TEST(StrictText, KeysAreUnescapedAndReadInPlaceWhenPadded) {
  StrictParser parser;
  std::string text = R"({"\u0069d":"a\nb","k":[true,false,null]})";
  const std::size_t size = text.size();
  // Reserves room behind the text without changing its size. The view covers only the text, while
  // the capacity passed to read tells how far the buffer extends.
  text.reserve(size + kReadPadding);
  std::vector<std::string> keys;
  std::string id;
  auto read =
      parser.read(std::string_view(text.data(), size), text.capacity(), [&](RootItem& root) {
        return root.members([&](std::string_view key, Item& item) -> Result<void> {
          keys.emplace_back(key);
          if (key != "id") return item.skip();
          auto s = item.text();
          if (!s) return std::unexpected(s.error());
          id = *s;
          return {};
        });
      });
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "k"}));
  EXPECT_EQ(id, "a\nb");
}

}  // namespace
}  // namespace vantrel::json
