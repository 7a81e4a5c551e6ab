#pragma once
// Display names of locations: the Chinese name of a country (by its
// two-letter code) and of a few well-known cities, and the one label that
// joins them. Pure functions, any thread.

#include <string>
#include <string_view>

#include "records/geo_info.hpp"

namespace vantrel {

// A country text (a name or a code), a city and a country code as a service
// gave them -> the record the program shows: the country's Chinese name where
// the code is known, the city's where the exact English name is known, and the
// upper-cased code that was looked up. A two-letter country text wins over the
// code text as the key. Texts that already hold a CJK ideograph are kept.
GeoInfo zh_place_names(std::string_view country, std::string_view city, std::string_view code);

// Country, U+00B7 and city; one of the two alone when the other is empty or when the
// city equals or begins with the country; empty when both are.
std::string place_label(const GeoInfo& info);

}  // namespace vantrel
