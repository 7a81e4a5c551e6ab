/*
 * Turns nodes into JSON and back, with one field table deciding the keys, their order and which
 * are required. Reading has two routes: from text through a strict parse to a value, or straight
 * from the parser's item into a node the caller owns. Writing either builds a JSON value or
 * streams to a text writer, and the writer given sets the layout, so the compact text and the
 * indented store file share one routine. The table also numbers the keys for node_field_key.
 */
#include "records/node.hpp"

#include "json/strict_reader.hpp"
#include "records/detail/field_table.hpp"
#include "records/detail/record_text.hpp"

namespace vantrel {
namespace {

using records_detail::field;
using records_detail::Presence;
constexpr Presence kRequired = Presence::Required;

// Every key of a node, once, in declaration order; the array form needs the
// first 22 (through `alpn`).
constexpr auto kNodeTable = records_detail::record_table<Node>(
    "node", 22,  //
    field("id", &Node::id, kRequired), field("name", &Node::name, kRequired),
    field("protocol", &Node::protocol, kRequired), field("address", &Node::address, kRequired),
    field("port", &Node::port, kRequired), field("uuid", &Node::uuid),
    field("username", &Node::username), field("password", &Node::password),
    field("cipher", &Node::cipher), field("security", &Node::security), field("flow", &Node::flow),
    field("network", &Node::network, kRequired), field("tls", &Node::tls, kRequired),
    field("reality", &Node::reality), field("public_key", &Node::public_key),
    field("short_id", &Node::short_id), field("fingerprint", &Node::fingerprint),
    field("spider_x", &Node::spider_x), field("sni", &Node::sni), field("host", &Node::host),
    field("path", &Node::path), field("alpn", &Node::alpn, kRequired),
    field("latency_ms", &Node::latency_ms), field("sub_id", &Node::sub_id),
    field("remark", &Node::remark), field("via", &Node::via));

// Adding or dropping a field stops the build until this count is changed too; the numbers from
// node_field_key run up to it.
static_assert(decltype(kNodeTable)::kSize == 26);

static_assert(records_detail::has_unique_keys(kNodeTable));

}  // namespace

Result<Node> read_node_json(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc) return fail("node: " + doc.error().message);
  // The repeated keys travel beside the value, since a known one among them has to fail the read.
  return node_from_value(doc->value, doc->duplicated_keys_at({}));
}

Result<Node> node_from_value(const json::Value& value, const json::KeyList& duplicated_keys) {
  return records_detail::read_record<Node>(kNodeTable, value, duplicated_keys);
}

namespace records_detail {
Result<void> read_node(json::Item& item, Node& node) {
  return read_record_into(kNodeTable, item, {}, node);
}

void write_node(json::TextWriter& out, const Node& node) { write_record(kNodeTable, node, out); }
}  // namespace records_detail

void serialize_node(const Node& node, std::string& out) {
  json::TextWriter writer = json::TextWriter::compact(out);
  records_detail::write_node(writer, node);
}

std::string node_to_json(const Node& node) {
  std::string out;
  serialize_node(node, out);
  return out;
}

json::Value node_to_value(const Node& node) {
  return records_detail::write_record(kNodeTable, node);
}

std::optional<int> node_field_key(std::string_view key) {
  const auto index = records_detail::field_index(kNodeTable, key);
  if (!index) return std::nullopt;
  // The table index starts at 0, so `id` gives 1 and `via`, at index 25, gives 26; moving a field
  // in the table renumbers its neighbours.
  return static_cast<int>(*index) + 1;
}

}  // namespace vantrel
