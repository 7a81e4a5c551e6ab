/*
 * Turns the raw country, city and code texts of a location into the record to show, and joins such
 * a record into one label. The country is looked up by its upper-cased two-letter code and the
 * city by its exact English name, each with a plain scan of a table in texts. A text that already
 * holds a CJK ideograph skips its table. Inputs are trimmed before they are compared.
 */
#include "core/geo/place_names.hpp"

#include "texts.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

// Any code point of U+4E00..U+9FFF; its UTF-8 form is E4 B8 80 .. E9 BF BF.
bool has_cjk_ideograph(std::string_view text) {
  // The bound keeps three bytes in reach, so a text shorter than that, or one cut off inside its
  // last character, is never read past its end.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0xE4 || lead > 0xE9) continue;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if ((second & 0xC0) != 0x80 || (third & 0xC0) != 0x80) continue;
    if (lead == 0xE4 && second < 0xB8) continue;  // below U+4E00
    return true;
  }
  return false;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// An empty view means that no entry matched; the callers then keep the text they were given.
std::string_view lookup(const auto& table, std::string_view key) {
  for (const texts::PlaceName& entry : table) {
    if (entry.key == key) return entry.name;
  }
  return {};
}

}  // namespace

GeoInfo zh_place_names(std::string_view country, std::string_view city, std::string_view code) {
  const std::string_view trimmed_country = trim_unicode(country);
  // A country of "us" with the code "DE" gives the key "US"; "USA" is not two letters long, so
  // there the code text is used.
  const bool two_letters = trimmed_country.size() == 2 && is_ascii_letter(trimmed_country[0]) &&
                           is_ascii_letter(trimmed_country[1]);
  GeoInfo info;
  info.code = ascii_upper(two_letters ? trimmed_country : trim_unicode(code));

  if (has_cjk_ideograph(trimmed_country)) {
    info.country = trimmed_country;
  } else if (!info.code.empty()) {
    const std::string_view name = lookup(texts::kCountryNames, info.code);
    info.country = name.empty() ? trimmed_country : name;
  }

  const std::string_view trimmed_city = trim_unicode(city);
  if (!trimmed_city.empty() && !has_cjk_ideograph(trimmed_city)) {
    const std::string_view name = lookup(texts::kCityNames, trimmed_city);
    info.city = name.empty() ? trimmed_city : name;
  } else {
    info.city = trimmed_city;
  }
  return info;
}

std::string place_label(const GeoInfo& info) {
  const std::string_view country = trim_unicode(info.country);
  const std::string_view city = trim_unicode(info.city);
  if (country.empty()) return std::string(city);
  if (city.empty()) return std::string(country);
  // Equal texts count as a prefix too, so a city state such as "Singapore" in "Singapore" is shown
  // once.
  if (city.starts_with(country)) return std::string(city);
  std::string label(country);
  label += texts::kPlaceLabelSeparator;
  label += city;
  return label;
}

}  // namespace vantrel
