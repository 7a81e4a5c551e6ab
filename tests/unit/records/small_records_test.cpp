// Readers and writers of the settings, subscription and geo records.
#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "records/geo_info.hpp"
#include "records/settings.hpp"
#include "records/sub.hpp"

namespace vantrel {
namespace {

TEST(SettingsReader, AcceptsObjectAndArrayForms) {
  struct Case {
    std::string_view name;
    std::string_view text;
    Settings expected;
  };
  // Members left out of an expected record keep the Settings defaults, so the rows with only the
  // two ports also check bypass_mainland, autostart and lang. Ports are checked for the 16-bit
  // range alone: 0, 65535 and two equal ports all read. Object keys may come in any order and
  // unknown ones such as "other" are skipped, while the array form puts socks_port first and
  // http_port second.
  const Case cases[] = {
      {.name = "ports only take the defaults",
       .text = R"({"socks_port":1080,"http_port":1081})",
       .expected = {.socks_port = 1080, .http_port = 1081}},
      {.name = "equal low ports read as they stand",
       .text = R"({"socks_port":80,"http_port":80,"lang":"en"})",
       .expected = {.socks_port = 80, .http_port = 80, .lang = "en"}},
      {.name = "every key",
       .text = R"({"lang":"x","autostart":true,"bypass_mainland":false,"http_port":0,)"
               R"("socks_port":65535,"other":[1]})",
       .expected = {.socks_port = 65535,
                    .http_port = 0,
                    .bypass_mainland = false,
                    .autostart = true,
                    .lang = "x"}},
      {.name = "array of the two ports",
       .text = "[1,2]",
       .expected = {.socks_port = 1, .http_port = 2}},
      {.name = "array of five",
       .text = R"([1,2,false,true,"en"])",
       .expected = {.socks_port = 1,
                    .http_port = 2,
                    .bypass_mainland = false,
                    .autostart = true,
                    .lang = "en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = read_settings_json(c.text);
    ASSERT_TRUE(settings.has_value()) << settings.error().message;
    EXPECT_EQ(*settings, c.expected);
  }
}

TEST(SettingsReader, RefusesInvalidForms) {
  struct Case {
    std::string_view text;
    std::string_view error_mentions;
  };
  // Both ports are required. The other keys may be left out, but null doesn't count as leaving
  // them out: it is refused for lang and bypass_mainland. The arrays of one and six elements lie
  // just outside the accepted two to five.
  const Case cases[] = {
      {.text = R"({"socks_port":1080})", .error_mentions = "missing key \"http_port\""},
      {.text = R"({"http_port":1080})", .error_mentions = "missing key \"socks_port\""},
      {.text = R"({"socks_port":1080.0,"http_port":1})", .error_mentions = "\"socks_port\""},
      {.text = R"({"socks_port":70000,"http_port":1})", .error_mentions = "\"socks_port\""},
      {.text = R"({"socks_port":1,"http_port":2,"lang":null})", .error_mentions = "\"lang\""},
      {.text = R"({"socks_port":1,"http_port":2,"bypass_mainland":null})",
       .error_mentions = "\"bypass_mainland\""},
      {.text = R"({"socks_port":1,"http_port":2,"http_port":2})", .error_mentions = "given twice"},
      {.text = "[1]", .error_mentions = "2 to 5 elements, found 1"},
      {.text = R"([1,2,true,false,"x",null])", .error_mentions = "2 to 5 elements, found 6"},
      {.text = "true", .error_mentions = "object or array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto settings = read_settings_json(c.text);
    ASSERT_FALSE(settings.has_value());
    // Each message must also name the record, so that the reader of an error can tell which kind
    // of data was refused.
    EXPECT_NE(settings.error().message.find("settings"), std::string::npos);
    EXPECT_NE(settings.error().message.find(c.error_mentions), std::string::npos)
        << settings.error().message;
  }
}

TEST(SettingsRecord, DefaultsWritersAndKeys) {
  EXPECT_EQ(default_lang(), "zh-CN");
  const Settings defaults;
  // Pins the default values together with the key order and the compact layout, so changing any
  // default has to change this text too.
  EXPECT_EQ(settings_to_json(defaults),
            R"({"socks_port":10818,"http_port":10819,"bypass_mainland":true,)"
            R"("autostart":false,"lang":"zh-CN"})");
  // A value argument without lang reads with the default language.
  auto from_value = settings_from_value(json::Value::parse(R"({"socks_port":1,"http_port":2})"));
  ASSERT_TRUE(from_value.has_value());
  EXPECT_EQ(from_value->lang, "zh-CN");
  std::string out = "x";
  // serialize_settings appends, so the "x" already in the text must stay in front.
  serialize_settings(*from_value, out);
  EXPECT_EQ(out, "x" + settings_to_json(*from_value));
  // A known key that a strict parse saw twice refuses the value too.
  EXPECT_FALSE(
      settings_from_value(json::Value::parse(R"({"socks_port":1,"http_port":2})"), {"http_port"})
          .has_value());
  // A repeated name matters only if it is a key of this record: "http_port" in the list refuses
  // the value, "other" doesn't.
  EXPECT_TRUE(
      settings_from_value(json::Value::parse(R"({"socks_port":1,"http_port":2})"), {"other"})
          .has_value());
  // Numbers start at 1 and follow the array form, where lang is the fifth element. The match is
  // exact in case.
  EXPECT_EQ(settings_field_key("socks_port"), 1);
  EXPECT_EQ(settings_field_key("lang"), 5);
  EXPECT_EQ(settings_field_key("Lang"), std::nullopt);
}

TEST(SubRecord, ReadsDefaultsAndWritesNullName) {
  struct Case {
    std::string_view text;
    Sub expected;
  };
  // A null name reads as absent. last_update and node_ids may be left out and then read as 0 and
  // an empty list, in the object as well as in the array, where only trailing elements can be
  // missing.
  const Case cases[] = {
      {.text = R"({"id":"s","url":"http://x","name":null})",
       .expected = {.id = "s", .url = "http://x"}},
      {.text = R"({"url":"u","id":"s","name":"n","last_update":5,"node_ids":["a","b"]})",
       .expected = {.id = "s", .url = "u", .name = "n", .last_update = 5, .node_ids = {"a", "b"}}},
      {.text = R"(["s","u",null])", .expected = {.id = "s", .url = "u"}},
      {.text = R"(["s","u","n",7,["a"]])",
       .expected = {.id = "s", .url = "u", .name = "n", .last_update = 7, .node_ids = {"a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto sub = read_sub_json(c.text);
    ASSERT_TRUE(sub.has_value()) << sub.error().message;
    EXPECT_EQ(*sub, c.expected);
  }
  // An absent name is written as null, and the other defaults are written out in full, so all five
  // keys are present.
  EXPECT_EQ(sub_to_json(Sub{.id = "s", .url = "u"}),
            R"({"id":"s","url":"u","name":null,"last_update":0,"node_ids":[]})");
}

TEST(SubRecord, RefusesInvalidForms) {
  // The arrays of two and six elements stand on either side of the three and five that read in the
  // test above. A repeated id is refused even though both values are equal.
  for (std::string_view text : {
           R"({"id":"s","url":"u","last_update":null})",
           R"({"id":"s","url":"u","node_ids":null})",
           R"({"id":"s","url":"u","last_update":-1})",
           R"({"id":"s"})",
           R"({"url":"u"})",
           R"(["s","u"])",
           R"(["s","u",null,0,[],1])",
           R"({"id":"s","url":"u","id":"s"})",
       }) {
    SCOPED_TRACE(text);
    auto sub = read_sub_json(text);
    ASSERT_FALSE(sub.has_value());
    EXPECT_NE(sub.error().message.find("subscription"), std::string::npos);
  }
}

TEST(GeoInfoRecord, ReadsAndWrites) {
  auto only_country = read_geo_info_json(R"({"country":"JP"})");
  ASSERT_TRUE(only_country.has_value());
  // Only the country is required; city and code fall back to the record's defaults, the same ones
  // GeoInfo has here.
  EXPECT_EQ(*only_country, GeoInfo{.country = "JP"});
  auto array = read_geo_info_json(R"(["a","b","c"])");
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(*array, (GeoInfo{.country = "a", .city = "b", .code = "c"}));
  // A null city or code is refused, unlike one that is left out. An array needs at least one
  // element and takes no more than three, so the empty one and the one with four fail.
  for (std::string_view text : {R"({"city":"x"})", R"({"country":"a","city":null})",
                                R"({"country":"a","code":null})", "[]", R"(["a","b","c","d"])"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_geo_info_json(text).has_value());
  }
  // An empty city is written as "" and its key stays in the text.
  EXPECT_EQ(json::dump_compact(geo_info_to_value({.country = "a", .city = "", .code = "c"})),
            R"({"country":"a","city":"","code":"c"})");
}

}  // namespace
}  // namespace vantrel
