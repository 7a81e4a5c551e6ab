#pragma once
// The cached location of one server address (values of `geo-cache.json`).

#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel {

struct GeoInfo {
  std::string country{};
  std::string city{};  // empty when unknown
  std::string code{};  // short country code; empty when unknown

  friend bool operator==(const GeoInfo&, const GeoInfo&) = default;
};

Result<GeoInfo> read_geo_info_json(std::string_view text);
Result<GeoInfo> geo_info_from_value(const json::Value& value,
                                    const json::KeyList& duplicated_keys = {});
json::Value geo_info_to_value(const GeoInfo& info);

}  // namespace vantrel
