#include "json/strict_reader.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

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
  EXPECT_EQ(doc->duplicated_keys_at({"0"}), (KeyList{"k39", "k0"}));
  EXPECT_EQ(doc->duplicated_keys_at({"1"}), KeyList{"k0"});
  EXPECT_FALSE(doc->repeated_keys.empty());
  EXPECT_TRUE(parse_strict(R"([{"k0":1},{"k0":2}])")->repeated_keys.empty());
}

TEST(ParseStrict, ObjectsMetTwiceAtOnePathShareTheirRepeatedKeys) {
  auto doc = parse_strict(R"({"x":{"a":1,"a":2},"x":{"b":1,"b":2,"b":3},"y":[{"c":0,"c":1}]})");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->duplicated_keys_at({}), KeyList{"x"});
  EXPECT_EQ(doc->duplicated_keys_at({"x"}), (KeyList{"a", "b"}));
  EXPECT_EQ(doc->duplicated_keys_at({"y", "0"}), KeyList{"c"});
  EXPECT_TRUE(doc->duplicated_keys_at({"y"}).empty());
  EXPECT_TRUE(doc->duplicated_keys_at({"x", "a"}).empty());
}

// Bytes the allocator holds for the program (glibc's count; an allocator
// of a sanitiser keeps its own, and this stays flat).
std::size_t heap_in_use() { return mallinfo2().uordblks; }

TEST(ParseStrict, RepeatedKeysDeepDownCostMemoryLinearInTheText) {
  // Twenty levels of 2,000-byte keys, then an object that repeats one key
  // 2,000 times and an array of 2,000 objects that each repeat one: a
  // record of the whole path per repeat, or per object, would hold 80 MB.
  std::string text;
  for (int level = 0; level < 20; ++level) {
    text += "{\"" + std::string(2000, static_cast<char>('a' + level)) + "\":";
  }
  text += R"({"same":{"a":0)";
  for (int i = 0; i < 2000; ++i) text += R"(,"a":0)";
  text += R"(},"many":[)";
  for (int i = 0; i < 2000; ++i) text += i ? R"(,{"b":0,"b":1})" : R"({"b":0,"b":1})";
  text += "]}" + std::string(20, '}');

  const std::size_t before = heap_in_use();
  auto doc = parse_strict(text);
  const std::size_t held = heap_in_use() - std::min(before, heap_in_use());
  ASSERT_TRUE(doc.has_value()) << doc.error().message;
  EXPECT_LT(held, 16 * text.size()) << "text " << text.size() << " bytes";

  std::vector<std::string> path;
  for (int level = 0; level < 20; ++level) {
    path.push_back(std::string(2000, static_cast<char>('a' + level)));
  }
  path.push_back("same");
  EXPECT_EQ(doc->duplicated_keys_at(path), KeyList{"a"});
  path.back() = "many";
  path.push_back("1999");
  EXPECT_EQ(doc->duplicated_keys_at(path), KeyList{"b"});
}

TEST(ParseStrict, RootAtomsTakeWhitespaceAroundThemAndNothingElse) {
  const std::string far_too_large = "1" + std::string(400, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"null ", true},
      {"null\n", true},
      {" \ttrue\r\n", true},
      {"false ", true},
      {"null", true},
      {"falsex", false},
      {"false1", false},
      {"truetrue", false},
      {"null\"[]\"", false},
      {"null []", false},
      {"nul", false},
      {"[falsex]", false},
      {"[false1]", false},
      {"{\"a\":nullx}", false},
      {"1e400", false},
      {"-1e400", false},
      {"[1.5e308]", true},
      {"[1.8e308]", false},
      {"[1E+99999999999999999999]", false},
      {far_too_large, false},
      {"1e-400", true},
      {"-1e-400", true},
      {tiny, true},
      {"0e99999999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto doc = parse_strict(c.text);
    EXPECT_EQ(doc.has_value(), c.accepted);
  }
  EXPECT_EQ(parse_strict("null\n")->value, Value(nullptr));
  EXPECT_EQ(parse_strict(" true ")->value, Value(true));
  EXPECT_EQ(parse_strict("false\t")->value, Value(false));
  EXPECT_EQ(parse_strict("1e-400")->value.get<double>(), 0.0);
  EXPECT_EQ(parse_strict(tiny)->value.get<double>(), 0.0);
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
