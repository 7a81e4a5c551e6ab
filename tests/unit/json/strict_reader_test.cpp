/*
 * Pins down what parse_strict accepts and how the writer lays out its output. The parser tests
 * cover refused input, the nesting limit, number kinds and repeated keys, which do not fail the
 * parse but are reported next to the value. The writer test compares exact bytes, so a change in
 * escaping, key order or indentation shows up there.
 */
#include "json/strict_reader.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace vantrel::json {
namespace {

TEST(ParseStrict, RefusesWhatTheStoreFilesMustNotHold) {
  const std::string_view rejected[] = {
      "\xEF\xBB\xBF[]",       // byte-order mark
      "[\"\xFF\"]",           // invalid UTF-8 in a string
      "[] x",                 // trailing junk
      "[1,]",                 // syntax
      "\x0B[]",               // vertical tab is not JSON whitespace
      "[] // c",              // comments
  };
  for (std::string_view text : rejected) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(parse_strict(text).has_value());
  }
  EXPECT_TRUE(parse_strict(" \t\r\n[] \n").has_value());
}

TEST(ParseStrict, StopsAt128LevelsOfNesting) {
  // 128 open arrays are the deepest accepted input, and one more is refused although its brackets
  // match.
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  EXPECT_TRUE(parse_strict(ok).has_value());
  EXPECT_FALSE(parse_strict(deep).has_value());
}

TEST(ParseStrict, NumbersKeepTheKindOfTheirWrittenForm) {
  // Only a plain integer without sign, fraction or exponent counts as unsigned, even where the
  // value is whole, as in 443.0. The last two numbers are 2^64 - 1, the largest that fits 64 bits,
  // and the one after it.
  auto doc = parse_strict(R"([443, 443.0, 4.43e2, -0, -1, 18446744073709551615, 18446744073709551616])");
  ASSERT_TRUE(doc.has_value());
  const Value& v = doc->value;
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_FALSE(v[1].is_number_unsigned());
  EXPECT_FALSE(v[2].is_number_unsigned());
  EXPECT_FALSE(v[3].is_number_unsigned());
  EXPECT_FALSE(v[4].is_number_unsigned());
  EXPECT_TRUE(v[5].is_number_unsigned());
  EXPECT_FALSE(v[6].is_number_unsigned());
}

TEST(ParseStrict, RecordsRepeatedKeysWithTheirObjectPath) {
  auto doc = parse_strict(R"([{"id":"a","id":"b","x":{"k":1,"k":2}}, {"a":{"b":{}}}])");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->value[0]["id"], "b");  // the later one is kept
  // A path names the object holding the repeat, with array positions written as strings. The empty
  // path is the document itself.
  EXPECT_EQ(doc->duplicated_keys_at({"0"}), KeyList{"id"});
  EXPECT_EQ(doc->duplicated_keys_at({"0", "x"}), KeyList{"k"});
  EXPECT_TRUE(doc->duplicated_keys_at({"1"}).empty());
  EXPECT_TRUE(doc->duplicated_keys_at({}).empty());
}

TEST(ParseStrict, OnlyWhitespaceMayFollowTheValueNotANulByte) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal. Converted from a plain char pointer, each text
  // would end at its first NUL and the test would miss the point.
  for (std::string_view text : {"[1]\0garbage"sv, "[1]\0"sv, "\0[1]"sv, "[\"a\0b\"]"sv}) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(parse_strict(text).has_value());
  }
  // Written as an escape it is an ordinary character of a string.
  auto doc = parse_strict(R"(["a\u0000b"])");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->value[0].get<std::string>(), std::string("a\0b", 3));
}

TEST(ParseStrict, RepeatedKeysOfLargeObjectsKeepTheLaterValueAndAreListedOnce) {
  // Past a few members the object's keys are found through an index.
  std::string text = "[{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop ends on a comma, so these members continue the same object. The 40 keys plus "new"
  // make the 41 expected below.
  text += R"("k39":"late","k0":"again","k39":"last","new":true}, {"k0":1,"k0":2}])";
  auto doc = parse_strict(text);
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  const Value& big = doc->value[0];
  EXPECT_EQ(big.size(), 41u);
  EXPECT_EQ(big["k39"], "last");
  EXPECT_EQ(big["k0"], "again");
  EXPECT_EQ(big["k1"], 1);
  EXPECT_EQ(big["new"], true);
  EXPECT_EQ(big.begin().key(), "k0");  // a repeat keeps the key's first position
  // Listed by first repeat, so k39 comes before k0 and appears once despite two repeats.
  EXPECT_EQ(doc->duplicated_keys_at({"0"}), (KeyList{"k39", "k0"}));
  EXPECT_EQ(doc->duplicated_keys_at({"1"}), KeyList{"k0"});
  // Counts each repeat: k39 twice and k0 once in the first object, k0 once in the second.
  EXPECT_EQ(doc->duplicates.size(), 4u);
}

TEST(Writer, CompactAndIndentedLayouts) {
  Value v = Value::object();
  // Quote, backslash and control characters are escaped, while the slash and UTF-8 bytes pass
  // unchanged. Value writes keys in insertion order (b, a, c), whereas SortedValue below writes
  // them sorted.
  v["b"] = "q\"\\/\x01\t\xE4\xB8\xAD";
  v["a"] = Value::array();
  v["c"] = Value::object();
  EXPECT_EQ(dump_compact(v), "{\"b\":\"q\\\"\\\\/\\u0001\\t\xE4\xB8\xAD\",\"a\":[],\"c\":{}}");
  EXPECT_EQ(dump_indented(v),
            "{\n  \"b\": \"q\\\"\\\\/\\u0001\\t\xE4\xB8\xAD\",\n  \"a\": [],\n  \"c\": {}\n}");
  SortedValue sorted = {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}};
  EXPECT_EQ(dump_indented(sorted),
            "{\n  \"a\": {\n    \"b\": null,\n    \"y\": true\n  },\n  \"z\": 1\n}");
}

}  // namespace
}  // namespace vantrel::json
