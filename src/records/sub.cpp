#include "records/sub.hpp"

#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "records/detail/field_table.hpp"

namespace vantrel {
namespace {

using records_detail::field;
using records_detail::Presence;

// The array form needs `id`, `url` and `name` (null for absent).
constexpr auto kSubTable = records_detail::record_table<Sub>(
    "subscription", 3,  //
    field("id", &Sub::id, Presence::Required), field("url", &Sub::url, Presence::Required),
    field("name", &Sub::name), field("last_update", &Sub::last_update),
    field("node_ids", &Sub::node_ids));

static_assert(records_detail::has_unique_keys(kSubTable));

}  // namespace

Result<Sub> read_sub_json(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return fail("subscription: " + doc.error().message);
  return sub_from_value(doc->value, doc->duplicated_keys_at({}));
}

Result<Sub> sub_from_value(const json::Value& value, const json::KeyList& duplicated_keys) {
  return records_detail::read_record<Sub>(kSubTable, value, duplicated_keys);
}

void serialize_sub(const Sub& sub, std::string& out) { json::dump_compact(sub_to_value(sub), out); }

std::string sub_to_json(const Sub& sub) { return json::dump_compact(sub_to_value(sub)); }

json::Value sub_to_value(const Sub& sub) { return records_detail::write_record(kSubTable, sub); }

}  // namespace vantrel
