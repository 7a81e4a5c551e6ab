/*
 * Turns a subscription record into JSON and back. A single field table names the keys and the
 * members they fill, and the reading and writing functions hand it to the shared record helpers,
 * so both directions stay in step. Text is parsed strictly first and then read as a value; the
 * Item form fills a caller's record directly.
 */
#include "records/sub.hpp"

#include "json/strict_reader.hpp"
#include "records/detail/field_table.hpp"
#include "records/detail/record_text.hpp"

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

// Stops the build if two table entries use the same key.
static_assert(records_detail::has_unique_keys(kSubTable));

}  // namespace

Result<Sub> read_sub_json(std::string_view text) {
  auto doc = json::parse_strict(text);
  // Only parse errors get this prefix here; errors from reading the record pass through unchanged.
  if (!doc) return fail("subscription: " + doc.error().message);
  return sub_from_value(doc->value, doc->duplicated_keys_at({}));
}

Result<Sub> sub_from_value(const json::Value& value, const json::KeyList& duplicated_keys) {
  return records_detail::read_record<Sub>(kSubTable, value, duplicated_keys);
}

namespace records_detail {
Result<void> read_sub(json::Item& item, Sub& sub) {
  return read_record_into(kSubTable, item, {}, sub);
}

void write_sub(json::TextWriter& out, const Sub& sub) { write_record(kSubTable, sub, out); }
}  // namespace records_detail

void serialize_sub(const Sub& sub, std::string& out) {
  json::TextWriter writer = json::TextWriter::compact(out);
  records_detail::write_sub(writer, sub);
}

std::string sub_to_json(const Sub& sub) {
  std::string out;
  serialize_sub(sub, out);
  return out;
}

json::Value sub_to_value(const Sub& sub) { return records_detail::write_record(kSubTable, sub); }

}  // namespace vantrel
