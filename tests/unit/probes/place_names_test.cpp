// Place names and labels: the two name tables entry by entry, the key rule,
// the CJK rule and the label joins.
#include "core/geo/place_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantrel {
namespace {

// One row of an expected table: the text looked up and the Chinese name it must give.
struct Name {
  std::string_view key;
  std::string_view name;
};

// Kept by the test itself, apart from the code it checks, so a changed country name has to be
// changed here too. The lower-case conversion below relies on these keys being plain capital
// letters.
constexpr Name kCountries[] = {
    {"US", "美国"},     {"HK", "香港"},   {"TW", "台湾"},   {"MO", "澳门"},
    {"JP", "日本"},     {"KR", "韩国"},   {"SG", "新加坡"}, {"MY", "马来西亚"},
    {"TH", "泰国"},     {"VN", "越南"},   {"PH", "菲律宾"}, {"ID", "印度尼西亚"},
    {"IN", "印度"},     {"AE", "阿联酋"}, {"TR", "土耳其"}, {"IL", "以色列"},
    {"GB", "英国"},     {"DE", "德国"},   {"FR", "法国"},   {"NL", "荷兰"},
    {"BE", "比利时"},   {"CH", "瑞士"},   {"AT", "奥地利"}, {"SE", "瑞典"},
    {"NO", "挪威"},     {"FI", "芬兰"},   {"DK", "丹麦"},   {"PL", "波兰"},
    {"CZ", "捷克"},     {"ES", "西班牙"}, {"IT", "意大利"}, {"PT", "葡萄牙"},
    {"IE", "爱尔兰"},   {"RU", "俄罗斯"}, {"UA", "乌克兰"}, {"CA", "加拿大"},
    {"BR", "巴西"},     {"AR", "阿根廷"}, {"CL", "智利"},   {"MX", "墨西哥"},
    {"AU", "澳大利亚"}, {"NZ", "新西兰"}, {"ZA", "南非"},   {"EG", "埃及"},
    {"CN", "中国"},
};

// City keys are matched as whole texts, so spellings need rows of their own: "Sao Paulo" and its
// accented form both give 圣保罗, and "New York" and "New York City" both give 纽约.
constexpr Name kCities[] = {
    {"Miami", "迈阿密"},         {"Tokyo", "东京"},           {"Osaka", "大阪"},
    {"Seoul", "首尔"},           {"Dubai", "迪拜"},           {"Paris", "巴黎"},
    {"Dallas", "达拉斯"},        {"Taipei", "台北"},          {"Mumbai", "孟买"},
    {"London", "伦敦"},          {"Berlin", "柏林"},          {"Moscow", "莫斯科"},
    {"Sydney", "悉尼"},          {"Fremont", "弗里蒙特"},     {"Seattle", "西雅图"},
    {"Ashburn", "阿什本"},       {"Chicago", "芝加哥"},       {"Phoenix", "凤凰城"},
    {"Atlanta", "亚特兰大"},     {"Toronto", "多伦多"},       {"Bangkok", "曼谷"},
    {"Jakarta", "雅加达"},       {"San Jose", "圣何塞"},      {"New York", "纽约"},
    {"Vancouver", "温哥华"},     {"Hong Kong", "香港"},       {"Singapore", "新加坡"},
    {"Frankfurt", "法兰克福"},   {"Amsterdam", "阿姆斯特丹"}, {"Melbourne", "墨尔本"},
    {"Sao Paulo", "圣保罗"},     {"Luxembourg", "卢森堡"},    {"S\u00e3o Paulo", "圣保罗"},
    {"Los Angeles", "洛杉矶"},   {"Santa Clara", "圣克拉拉"}, {"Kuala Lumpur", "吉隆坡"},
    {"San Francisco", "旧金山"}, {"New York City", "纽约"},   {"Silicon Valley", "硅谷"},
};

TEST(PlaceNames, EveryCountryOfTheTableByCodeAndByLowerCaseCountryText) {
  // Stops the build when a row is lost or added by accident, which the loop alone would not
  // notice.
  static_assert(std::size(kCountries) == 45);
  for (const Name& entry : kCountries) {
    SCOPED_TRACE(entry.key);
    // A code alone is enough to find the country, and it is returned along with the name.
    EXPECT_EQ(zh_place_names("", "", entry.key),
              (GeoInfo{std::string(entry.name), "", std::string(entry.key)}));
    std::string lower(entry.key);
    // Shifts a capital to its small letter, such as 'U' to 'u', so "US" becomes "us".
    for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
    // A country text of two letters is itself taken as the key, whatever its case.
    EXPECT_EQ(zh_place_names(lower, "", "").country, entry.name);
  }
}

TEST(PlaceNames, EveryCityOfTheTableExactlyAndNothingElse) {
  static_assert(std::size(kCities) == 39);
  for (const Name& entry : kCities) {
    SCOPED_TRACE(entry.key);
    EXPECT_EQ(zh_place_names("", entry.key, "").city, entry.name);
    // Blanks and line ends around a city are cut before the lookup.
    EXPECT_EQ(zh_place_names("", "  " + std::string(entry.key) + "\n", "").city, entry.name);
  }
  // Nine characters but ten bytes, because ã takes two in UTF-8. This makes sure the accented key
  // is the precomposed form in UTF-8.
  EXPECT_EQ(std::string_view("S\u00e3o Paulo").size(), 10u);
}

// The key comes from a two-letter country text or else from the code, and is returned in capitals.
// A country text that already holds an ideograph is kept; otherwise the table name is used.
TEST(PlaceNames, KeyCountryAndCityRules) {
  struct Case {
    std::string_view country, city, code;
    GeoInfo expected;
  };
  // An unknown key keeps the trimmed country text: "Zedland" with "zz" gives "Zedland" and "ZZ".
  // Without a key the text is dropped, so "Germany" gives an empty country although its city is
  // still translated. Cities are matched by case, so "tokyo" comes back as given.
  const Case cases[] = {
      {.country = "us", .city = "", .code = "", .expected = {"美国", "", "US"}},
      {.country = "United States",
       .city = "Los Angeles",
       .code = "us",
       .expected = {"美国", "洛杉矶", "US"}},
      // A two-letter country text wins over the code.
      {.country = "US", .city = "", .code = "CA", .expected = {"美国", "", "US"}},
      // No key: no country name, not even the text given.
      {.country = "Germany", .city = "Berlin", .code = "", .expected = {"", "柏林", ""}},
      {.country = "德国", .city = "", .code = "DE", .expected = {"德国", "", "DE"}},
      {.country = "", .city = "", .code = "jp", .expected = {"日本", "", "JP"}},
      {.country = "Zedland", .city = "", .code = "zz", .expected = {"Zedland", "", "ZZ"}},
      {.country = " ZZ ", .city = "", .code = "", .expected = {"ZZ", "", "ZZ"}},
      // A code of three letters keeps other characters as they are.
      {.country = "Xyz", .city = "", .code = " x-1 ", .expected = {"Xyz", "", "X-1"}},
      {.country = "", .city = "tokyo", .code = "", .expected = {"", "tokyo", ""}},
      {.country = "", .city = "  New York ", .code = "", .expected = {"", "纽约", ""}},
      {.country = "", .city = " 东京 ", .code = "", .expected = {"", "东京", ""}},
      {.country = "", .city = "Tokyo东", .code = "", .expected = {"", "Tokyo东", ""}},
      // A country with one ideograph among Latin letters is kept as it is.
      {.country = "Hong Kong 香", .city = "", .code = "HK", .expected = {"Hong Kong 香", "", "HK"}},
      // Characters outside U+4E00..U+9FFF are not ideographs here (U+3400, U+3042).
      {.country = "\u3400", .city = "", .code = "JP", .expected = {"日本", "", "JP"}},
      {.country = "", .city = "\u3042", .code = "", .expected = {"", "\u3042", ""}},
      {.country = "\u9fff", .city = "", .code = "JP", .expected = {"\u9fff", "", "JP"}},
      {.country = "", .city = "", .code = "", .expected = {"", "", ""}},
  };
  for (const Case& c : cases) {
    // Joins all three inputs, since several rows share the same country or code and one field
    // would not identify the failing row.
    SCOPED_TRACE(std::string(c.country) + "|" + std::string(c.city) + "|" + std::string(c.code));
    EXPECT_EQ(zh_place_names(c.country, c.city, c.code), c.expected);
  }
}

TEST(PlaceLabel, JoinsCountryAndCity) {
  struct Case {
    GeoInfo info;
    std::string_view label;
  };
  // The country is left out when the city name already begins with it: 美国 with 美国东部 gives 美国东部,
  // and two equal names give one. Otherwise a middle dot joins the trimmed parts, and a missing
  // part leaves no dot behind. The code never appears, so a place with nothing but a code has an
  // empty label.
  const Case cases[] = {
      {.info = {"美国", "洛杉矶", "US"}, .label = "美国·洛杉矶"},
      {.info = zh_place_names("HK", "Hong Kong", ""), .label = "香港"},
      {.info = {"新加坡", "新加坡", "SG"}, .label = "新加坡"},
      {.info = {"美国", "美国东部", "US"}, .label = "美国东部"},
      {.info = {"", "东京", "JP"}, .label = "东京"},
      {.info = {"日本", "", "JP"}, .label = "日本"},
      {.info = {" 日本 ", " 东京 ", "JP"}, .label = "日本·东京"},
      {.info = {"", "", "JP"}, .label = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(place_label(c.info), c.label);
  }
}

}  // namespace
}  // namespace vantrel
