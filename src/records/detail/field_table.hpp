#pragma once
// The one machinery behind every record's JSON reader and writer. A record
// lists its fields once, as a table of {key, member, presence}; the reader
// (object and array forms) and the writer both iterate that table, so the
// keys and their order cannot drift apart.
//
// Value rules per field type live in field_rules.cpp: a text is a JSON
// string, an optional text is null or a string, a number is an unsigned
// integer written without sign, fraction or exponent and within range, a bool
// is true or false, a list is an array of strings, an enumeration is one of
// its value texts (or the one-key alias object {"ws": null}).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/text_writer.hpp"
#include "json/value.hpp"
#include "records/node.hpp"
#include "util/format.hpp"
#include "util/result.hpp"

namespace vantrel::records_detail {

// Required: a missing key fails the read. Defaulted: a missing key keeps the
// member's default (absent for an optional). A present null is judged by the
// field's type rule in both cases.
enum class Presence { Required, Defaulted };

template <typename Record, typename T>
struct Field {
  std::string_view key;
  T Record::*member;
  Presence presence;
};

template <typename Record, typename T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member,
                                 Presence presence = Presence::Defaulted) {
  return {key, member, presence};
}

template <typename Record, typename... Fields>
struct RecordTable {
  static constexpr std::size_t kSize = sizeof...(Fields);

  std::string_view record_name;    // names the record in error texts
  std::size_t min_array_elements;  // the array form needs at least this many
  std::tuple<Fields...> fields;
  std::array<std::string_view, kSize> keys;
  std::array<bool, kSize> required;
};

template <typename Record, typename... Fields>
constexpr RecordTable<Record, Fields...> record_table(std::string_view name,
                                                      std::size_t min_array_elements,
                                                      Fields... fields) {
  return {name,
          min_array_elements,
          std::tuple<Fields...>(fields...),
          {fields.key...},
          {(fields.presence == Presence::Required)...}};
}

// A key listed twice would make the writer emit a repeated key.
template <typename Table>
constexpr bool has_unique_keys(const Table& table) {
  for (std::size_t i = 0; i < table.keys.size(); ++i) {
    for (std::size_t j = i + 1; j < table.keys.size(); ++j) {
      if (table.keys[i] == table.keys[j]) return false;
    }
  }
  return true;
}

// ---- value rules (field_rules.cpp) ----

template <typename T>
struct Tag {};

// The value's JSON type for error texts; numbers show their written value.
std::string describe(const json::Value& value);

Result<std::string> read_value(const json::Value& value, Tag<std::string>);
Result<std::optional<std::string>> read_value(const json::Value& value,
                                              Tag<std::optional<std::string>>);
Result<std::uint16_t> read_value(const json::Value& value, Tag<std::uint16_t>);
Result<std::uint64_t> read_value(const json::Value& value, Tag<std::uint64_t>);
Result<std::optional<std::uint64_t>> read_value(const json::Value& value,
                                                Tag<std::optional<std::uint64_t>>);
Result<bool> read_value(const json::Value& value, Tag<bool>);
Result<std::vector<std::string>> read_value(const json::Value& value,
                                            Tag<std::vector<std::string>>);
Result<Protocol> read_value(const json::Value& value, Tag<Protocol>);
Result<Network> read_value(const json::Value& value, Tag<Network>);

json::Value write_value(const std::string& value);
json::Value write_value(const std::optional<std::string>& value);
json::Value write_value(std::uint16_t value);
json::Value write_value(std::uint64_t value);
json::Value write_value(const std::optional<std::uint64_t>& value);
json::Value write_value(bool value);
json::Value write_value(const std::vector<std::string>& value);
json::Value write_value(Protocol value);
json::Value write_value(Network value);

// The same values written as text; each gives what dump_compact /
// dump_indented give for the write_value above.
void write_value(json::TextWriter& out, const std::string& value);
void write_value(json::TextWriter& out, const std::optional<std::string>& value);
void write_value(json::TextWriter& out, std::uint16_t value);
void write_value(json::TextWriter& out, std::uint64_t value);
void write_value(json::TextWriter& out, const std::optional<std::uint64_t>& value);
void write_value(json::TextWriter& out, bool value);
void write_value(json::TextWriter& out, const std::vector<std::string>& value);
void write_value(json::TextWriter& out, Protocol value);
void write_value(json::TextWriter& out, Network value);

// ---- table-driven reader and writer ----

// Index of `key` among the table's keys. `hint` is tried first: files this
// program writes hold the keys in table order, so the lookup is one compare.
template <typename Table>
std::optional<std::size_t> field_index(const Table& table, std::string_view key,
                                       std::size_t hint = 0) {
  const auto& keys = table.keys;
  if (hint < keys.size() && keys[hint] == key) return hint;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return i;
  }
  return std::nullopt;
}

template <typename Record, typename T>
Result<void> read_field(const Field<Record, T>& f, const json::Value& value, Record& record) {
  auto read = read_value(value, Tag<T>{});
  if (!read) return std::unexpected(read.error());
  record.*(f.member) = std::move(*read);
  return {};
}

// Reads `value` into field number `index` of the table.
template <typename Record, typename Table, std::size_t... I>
Result<void> read_field_at(const Table& table, std::size_t index, const json::Value& value,
                           Record& record, std::index_sequence<I...>) {
  Result<void> result;
  (void)((index == I ? (result = read_field(std::get<I>(table.fields), value, record), true)
                     : false) ||
         ...);
  return result;
}

template <typename Record, typename Table>
Result<Record> read_record_array(const Table& table, const json::Value& array) {
  constexpr std::size_t kSize = Table::kSize;
  const std::size_t count = array.size();
  if (count < table.min_array_elements || count > kSize) {
    return fail(format_text("{}: the array form needs {} to {} elements, found {}",
                            table.record_name, table.min_array_elements, kSize, count));
  }
  Record record{};
  for (std::size_t i = 0; i < count; ++i) {
    auto read = read_field_at(table, i, array[i], record, std::make_index_sequence<kSize>{});
    if (!read) {
      return fail(format_text("{}: element {} (\"{}\"): {}", table.record_name, i + 1,
                              table.keys[i], read.error().message));
    }
  }
  return record;
}

// Reads a record from its object or array form. `duplicated_keys` are the keys
// a strict parse saw repeated directly in this object; a known one fails.
template <typename Record, typename Table>
Result<Record> read_record(const Table& table, const json::Value& value,
                           const json::KeyList& duplicated_keys) {
  if (value.is_array()) return read_record_array<Record>(table, value);
  if (!value.is_object()) {
    return fail(format_text("{}: expected a JSON object or array, found {}", table.record_name,
                            describe(value)));
  }
  for (const std::string& key : duplicated_keys) {
    if (field_index(table, key)) {
      return fail(format_text("{}: key \"{}\" is given twice", table.record_name, key));
    }
  }
  constexpr std::size_t kSize = Table::kSize;
  Record record{};
  std::array<bool, kSize> seen{};
  std::size_t hint = 0;
  for (const auto& [key, item] : value.get_ref<const json::Value::object_t&>()) {
    const std::optional<std::size_t> index = field_index(table, key, hint);
    if (!index) continue;  // unknown keys are skipped, whatever they hold
    seen[*index] = true;
    hint = *index + 1;
    auto read = read_field_at(table, *index, item, record, std::make_index_sequence<kSize>{});
    if (!read) {
      return fail(format_text("{}: key \"{}\": {}", table.record_name, key, read.error().message));
    }
  }
  // Required keys are checked in table order, so the first missing one is named.
  for (std::size_t i = 0; i < kSize; ++i) {
    if (table.required[i] && !seen[i]) {
      return fail(format_text("{}: missing key \"{}\"", table.record_name, table.keys[i]));
    }
  }
  return record;
}

// The record as an ordered object with every key in table order.
template <typename Record, typename Table>
json::Value write_record(const Table& table, const Record& record) {
  json::Value object = json::Value::object();
  auto& members = object.get_ref<json::Value::object_t&>();
  members.reserve(Table::kSize);
  std::apply(
      [&](const auto&... f) {
        (members.emplace_back(std::string(f.key), write_value(record.*(f.member))), ...);
      },
      table.fields);
  return object;
}

// The same object written straight as text, without a value in between.
template <typename Record, typename Table>
void write_record(const Table& table, const Record& record, json::TextWriter& out) {
  out.begin_object();
  std::apply(
      [&](const auto&... f) { ((out.key(f.key), write_value(out, record.*(f.member))), ...); },
      table.fields);
  out.end_object();
}

}  // namespace vantrel::records_detail
