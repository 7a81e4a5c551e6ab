#include "records/geo_info.hpp"

#include "json/strict_reader.hpp"
#include "records/detail/field_table.hpp"
#include "records/detail/record_text.hpp"

namespace vantrel {
namespace {

using records_detail::field;
using records_detail::Presence;

// The array form needs the first 1 field, so `country` has to stay in front.
constexpr auto kGeoInfoTable = records_detail::record_table<GeoInfo>(
    "geo info", 1,  //
    field("country", &GeoInfo::country, Presence::Required), field("city", &GeoInfo::city),
    field("code", &GeoInfo::code));

static_assert(records_detail::has_unique_keys(kGeoInfoTable));

}  // namespace

Result<GeoInfo> read_geo_info_json(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return fail("geo info: " + doc.error().message);
  // A parsed object holds a repeated key once, so the root's repeats (empty path) are passed
  // beside it.
  return geo_info_from_value(doc->value, doc->duplicated_keys_at({}));
}

Result<GeoInfo> geo_info_from_value(const json::Value& value,
                                    const json::KeyList& duplicated_keys) {
  return records_detail::read_record<GeoInfo>(kGeoInfoTable, value, duplicated_keys);
}

json::Value geo_info_to_value(const GeoInfo& info) {
  return records_detail::write_record(kGeoInfoTable, info);
}

namespace records_detail {
void write_geo_info(json::TextWriter& out, const GeoInfo& info) {
  write_record(kGeoInfoTable, info, out);
}
}  // namespace records_detail

}  // namespace vantrel
