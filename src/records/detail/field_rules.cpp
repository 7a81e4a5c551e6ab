/*
 * Holds the non-template half of the field rules: it classifies parsed values, words what was
 * found for error texts, and turns each field type into JSON. Every field type has two write_value
 * overloads, one building a value and one writing to a TextWriter, and both must change together
 * to give the same JSON. The protocol and network lookups at the end scan the tables that
 * read_enum also uses, so one table entry serves reading, writing and error texts.
 */
#include <array>

#include "json/writer.hpp"
#include "records/detail/field_table.hpp"

namespace vantrel::records_detail {
namespace {

// The JSON type names of the error texts (nlohmann's type names).
std::string_view type_name(json::Kind kind) {
  switch (kind) {
    case json::Kind::Null: return "null";
    case json::Kind::Boolean: return "boolean";
    case json::Kind::String: return "string";
    case json::Kind::Unsigned:
    case json::Kind::Negative:
    case json::Kind::Float: return "number";
    case json::Kind::Array: return "array";
    case json::Kind::Object: return "object";
  }
  return "value";
}

}  // namespace

Result<json::Kind> ValueSource::kind() const {
  switch (value_.type()) {
    case json::Value::value_t::null: return json::Kind::Null;
    case json::Value::value_t::boolean: return json::Kind::Boolean;
    case json::Value::value_t::string: return json::Kind::String;
    case json::Value::value_t::number_unsigned: return json::Kind::Unsigned;
    // The parser stores an integer as signed only when it has a minus sign. A value built in code
    // from a signed int, even 5, also lands here, so read_unsigned refuses it.
    case json::Value::value_t::number_integer: return json::Kind::Negative;
    case json::Value::value_t::number_float: return json::Kind::Float;
    case json::Value::value_t::array: return json::Kind::Array;
    case json::Value::value_t::object: return json::Kind::Object;
    // Reached by the library's binary and discarded types, which have no JSON kind.
    default: return fail("expected a JSON value");
  }
}

std::string describe(const json::Value& value) {
  // Shows the number itself, so a range error can say "found number 70000" rather than just
  // "number".
  if (value.is_number()) return format_text("number {}", json::dump_compact(value));
  return std::string(value.type_name());
}

// The kind is ignored because the value knows its own type; the parameter matches the
// json::BasicItem overload, so expected() can call either.
std::string describe(const ValueSource& source, json::Kind) { return describe(source.value()); }

std::string describe_number(std::string_view written) { return format_text("number {}", written); }

std::string describe_kind(json::Kind kind) { return std::string(type_name(kind)); }

json::Value write_value(const std::string& value) { return json::Value(value); }

json::Value write_value(const std::optional<std::string>& value) {
  // An absent optional is written as null instead of dropping the key, and the optional readers
  // turn null back into absent.
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value write_value(std::uint16_t value) { return json::Value(std::uint64_t{value}); }

json::Value write_value(std::uint64_t value) { return json::Value(value); }

json::Value write_value(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value write_value(bool value) { return json::Value(value); }

json::Value write_value(const std::vector<std::string>& value) {
  // Starts as an explicit array so that an empty list gives [], which the list reader accepts; a
  // default-built value would be null, which it refuses.
  json::Value array = json::Value::array();
  for (const std::string& item : value) array.push_back(item);
  return array;
}

// An enumerator missing from the table would be written as "", which read_enum then rejects as an
// unknown value.
json::Value write_value(Protocol value) { return json::Value(std::string(protocol_text(value))); }

json::Value write_value(Network value) { return json::Value(std::string(network_text(value))); }

void write_value(json::TextWriter& out, const std::string& value) { out.string(value); }

void write_value(json::TextWriter& out, const std::optional<std::string>& value) {
  if (value) {
    out.string(*value);
  } else {
    out.null();
  }
}

void write_value(json::TextWriter& out, std::uint16_t value) { out.number(value); }

void write_value(json::TextWriter& out, std::uint64_t value) { out.number(value); }

void write_value(json::TextWriter& out, const std::optional<std::uint64_t>& value) {
  if (value) {
    out.number(*value);
  } else {
    out.null();
  }
}

void write_value(json::TextWriter& out, bool value) { out.boolean(value); }

void write_value(json::TextWriter& out, const std::vector<std::string>& value) {
  out.begin_array();
  for (const std::string& item : value) out.string(item);
  out.end_array();
}

void write_value(json::TextWriter& out, Protocol value) { out.string(protocol_text(value)); }

void write_value(json::TextWriter& out, Network value) { out.string(network_text(value)); }

}  // namespace vantrel::records_detail

namespace vantrel {

// The enumeration texts live beside their reader so that the accepted list
// in its error text is the same table.
std::string_view protocol_text(Protocol protocol) {
  // The returned view points into a constant table, so it stays valid for the whole run.
  for (const auto& [name, item] : records_detail::kProtocolTexts) {
    if (item == protocol) return name;
  }
  return {};
}

// The match is exact and case-sensitive: "vmess" is found, "VMess" gives nullopt. The one-key
// object alias is handled in read_enum, not here.
std::optional<Protocol> protocol_from_str(std::string_view text) {
  for (const auto& [name, item] : records_detail::kProtocolTexts) {
    if (name == text) return item;
  }
  return std::nullopt;
}

std::string_view network_text(Network network) {
  for (const auto& [name, item] : records_detail::kNetworkTexts) {
    if (item == network) return name;
  }
  // Reached only by a value that has no table entry; the caller gets an empty view, not an error.
  return {};
}

std::optional<Network> network_from_str(std::string_view text) {
  for (const auto& [name, item] : records_detail::kNetworkTexts) {
    if (name == text) return item;
  }
  return std::nullopt;
}

}  // namespace vantrel
