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
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/strict_text.hpp"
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

// ---- value rules ----
//
// One set of rules for both sources a record is read from: a parsed
// json::Value (command arguments) and an on-demand json::Item straight from
// the bytes of a store file. A source tells its kind once, then is read as
// that kind: text(), boolean(), null(), unsigned_value(), elements(each),
// members(each), skip().

template <typename T>
struct Tag {};

// A parsed value seen through the source interface of json::Item.
class ValueSource {
 public:
  explicit ValueSource(const json::Value& value) : value_(value) {}

  Result<json::Kind> kind() const;
  Result<std::string_view> text() const { return value_.get_ref<const std::string&>(); }
  Result<bool> boolean() const { return value_.get<bool>(); }
  Result<void> null() const { return {}; }
  std::uint64_t unsigned_value() const { return value_.get<std::uint64_t>(); }
  Result<void> skip() const { return {}; }
  // The element count before the elements are read; an on-demand source cannot tell it.
  std::optional<std::size_t> known_size() const { return value_.size(); }
  const json::Value& value() const { return value_; }

  template <typename Each>
  Result<void> elements(Each&& each) const {
    for (const json::Value& element : value_) {
      ValueSource item(element);
      if (auto r = each(item); !r) return r;
    }
    return {};
  }

  template <typename Each>
  Result<void> members(Each&& each) const {
    for (const auto& [key, element] : value_.get_ref<const json::Value::object_t&>()) {
      ValueSource item(element);
      if (auto r = each(std::string_view(key), item); !r) return r;
    }
    return {};
  }

 private:
  const json::Value& value_;
};

// The value's JSON type for error texts; numbers show their written value.
std::string describe(const json::Value& value);
std::string describe(const ValueSource& source, json::Kind kind);
std::string describe_number(std::string_view written);
std::string describe_kind(json::Kind kind);
template <typename Node>
std::string describe(const json::BasicItem<Node>& item, json::Kind kind) {
  const bool number =
      kind == json::Kind::Unsigned || kind == json::Kind::Negative || kind == json::Kind::Float;
  return number ? describe_number(item.written_number()) : describe_kind(kind);
}

inline std::optional<std::size_t> known_size(const ValueSource& source) {
  return source.known_size();
}
template <typename Node>
std::optional<std::size_t> known_size(const json::BasicItem<Node>&) {
  return std::nullopt;
}

inline constexpr std::array<std::pair<std::string_view, Protocol>, 5> kProtocolTexts{{
    {"vmess", Protocol::Vmess},
    {"vless", Protocol::Vless},
    {"trojan", Protocol::Trojan},
    {"shadowsocks", Protocol::Shadowsocks},
    {"socks5", Protocol::Socks5},
}};

inline constexpr std::array<std::pair<std::string_view, Network>, 3> kNetworkTexts{{
    {"tcp", Network::Tcp},
    {"ws", Network::Ws},
    {"grpc", Network::Grpc},
}};

inline constexpr std::string_view kU16 = "an unsigned integer from 0 to 65535";
inline constexpr std::string_view kU64 = "an unsigned integer from 0 to 18446744073709551615";
inline constexpr std::string_view kOptionalU64 =
    "null or an unsigned integer from 0 to 18446744073709551615";

template <typename Source>
std::unexpected<Error> expected(std::string_view what, const Source& source, json::Kind kind) {
  return fail(format_text("expected {}, found {}", what, describe(source, kind)));
}

// Only a plain digit string is an unsigned number, so a sign, a fraction or
// an exponent never passes, whatever the value.
template <typename Source>
Result<std::uint64_t> read_unsigned(Source& source, json::Kind kind, std::uint64_t max,
                                    std::string_view what) {
  if (kind != json::Kind::Unsigned) return expected(what, source, kind);
  const std::uint64_t number = source.unsigned_value();
  if (number > max) return expected(what, source, kind);
  return number;
}

template <typename Source>
Result<std::string> read_value(Source& source, json::Kind kind, Tag<std::string>) {
  if (kind != json::Kind::String) return expected("a string", source, kind);
  auto text = source.text();
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

template <typename Source>
Result<std::optional<std::string>> read_value(Source& source, json::Kind kind,
                                              Tag<std::optional<std::string>>) {
  if (kind == json::Kind::Null) {
    if (auto n = source.null(); !n) return std::unexpected(n.error());
    return std::optional<std::string>();
  }
  if (kind != json::Kind::String) return expected("a string or null", source, kind);
  auto text = source.text();
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::in_place, *text);
}

template <typename Source>
Result<std::uint16_t> read_value(Source& source, json::Kind kind, Tag<std::uint16_t>) {
  auto number = read_unsigned(source, kind, std::numeric_limits<std::uint16_t>::max(), kU16);
  if (!number) return std::unexpected(number.error());
  return static_cast<std::uint16_t>(*number);
}

template <typename Source>
Result<std::uint64_t> read_value(Source& source, json::Kind kind, Tag<std::uint64_t>) {
  return read_unsigned(source, kind, std::numeric_limits<std::uint64_t>::max(), kU64);
}

template <typename Source>
Result<std::optional<std::uint64_t>> read_value(Source& source, json::Kind kind,
                                                Tag<std::optional<std::uint64_t>>) {
  if (kind == json::Kind::Null) {
    if (auto n = source.null(); !n) return std::unexpected(n.error());
    return std::optional<std::uint64_t>();
  }
  auto number =
      read_unsigned(source, kind, std::numeric_limits<std::uint64_t>::max(), kOptionalU64);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::uint64_t>(*number);
}

template <typename Source>
Result<bool> read_value(Source& source, json::Kind kind, Tag<bool>) {
  if (kind != json::Kind::Boolean) return expected("true or false", source, kind);
  return source.boolean();
}

template <typename Source>
Result<std::vector<std::string>> read_value(Source& source, json::Kind kind,
                                            Tag<std::vector<std::string>>) {
  if (kind != json::Kind::Array) return expected("an array of strings", source, kind);
  std::vector<std::string> list;
  if (auto size = known_size(source)) list.reserve(*size);
  auto read = source.elements([&](auto& element) -> Result<void> {
    auto element_kind = element.kind();
    if (!element_kind) return std::unexpected(element_kind.error());
    if (*element_kind != json::Kind::String) {
      return fail(format_text("expected an array of strings, found {} at element {}",
                              describe(element, *element_kind), list.size() + 1));
    }
    auto text = element.text();
    if (!text) return std::unexpected(text.error());
    list.emplace_back(*text);
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return list;
}

template <typename Source, typename Enum, std::size_t N>
Result<Enum> read_enum(Source& source, json::Kind kind,
                       const std::array<std::pair<std::string_view, Enum>, N>& texts) {
  std::optional<std::string> text;
  if (kind == json::Kind::String) {
    auto read = source.text();
    if (!read) return std::unexpected(read.error());
    text.emplace(*read);
  } else if (kind == json::Kind::Object) {
    // The one-key alias form: {"ws": null} stands for "ws".
    std::size_t count = 0;
    bool null_value = false;
    std::string key;
    auto read = source.members([&](std::string_view k, auto& item) -> Result<void> {
      if (++count == 1) key = k;
      auto item_kind = item.kind();
      if (!item_kind) return std::unexpected(item_kind.error());
      null_value = *item_kind == json::Kind::Null;
      return null_value ? item.null() : item.skip();
    });
    if (!read) return std::unexpected(read.error());
    if (count == 1 && null_value) text = std::move(key);
  }
  if (text) {
    for (const auto& [name, item] : texts) {
      if (*text == name) return item;
    }
  }
  std::string accepted;
  for (const auto& entry : texts) {
    if (!accepted.empty()) accepted += ", ";
    accepted += format_text("\"{}\"", entry.first);
  }
  if (text) return fail(format_text("unknown value \"{}\", expected one of {}", *text, accepted));
  return expected(format_text("one of {}", accepted), source, kind);
}

template <typename Source>
Result<Protocol> read_value(Source& source, json::Kind kind, Tag<Protocol>) {
  return read_enum(source, kind, kProtocolTexts);
}

template <typename Source>
Result<Network> read_value(Source& source, json::Kind kind, Tag<Network>) {
  return read_enum(source, kind, kNetworkTexts);
}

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

template <typename Record, typename T, typename Source>
Result<void> read_field(const Field<Record, T>& f, Source& source, Record& record) {
  auto kind = source.kind();
  if (!kind) return std::unexpected(kind.error());
  auto read = read_value(source, *kind, Tag<T>{});
  if (!read) return std::unexpected(read.error());
  record.*(f.member) = std::move(*read);
  return {};
}

// Reads `source` into field number `index` of the table: one indirect call
// through a table of the fields' readers.
template <typename Record, typename Table, typename Source, std::size_t... I>
Result<void> read_field_at(const Table& table, std::size_t index, Source& source, Record& record,
                           std::index_sequence<I...>) {
  using Reader = Result<void> (*)(const Table&, Source&, Record&);
  static constexpr std::array<Reader, sizeof...(I)> kReaders{
      [](const Table& t, Source& s, Record& r) {
        return read_field(std::get<I>(t.fields), s, r);
      }...};
  return kReaders[index](table, source, record);
}

template <typename Table>
std::unexpected<Error> array_size_failure(const Table& table, std::size_t count) {
  return fail(format_text("{}: the array form needs {} to {} elements, found {}", table.record_name,
                          table.min_array_elements, Table::kSize, count));
}

template <typename Record, typename Table, typename Source>
Result<void> read_record_array(const Table& table, Source& array, Record& record) {
  constexpr std::size_t kSize = Table::kSize;
  if (auto size = known_size(array); size && (*size < table.min_array_elements || *size > kSize)) {
    return array_size_failure(table, *size);
  }
  std::size_t count = 0;
  auto read = array.elements([&](auto& element) -> Result<void> {
    const std::size_t i = count++;
    if (i >= kSize) return array_size_failure(table, count);
    auto field = read_field_at(table, i, element, record, std::make_index_sequence<kSize>{});
    if (!field) {
      return fail(format_text("{}: element {} (\"{}\"): {}", table.record_name, i + 1,
                              table.keys[i], field.error().message));
    }
    return {};
  });
  if (!read) return read;
  if (count < table.min_array_elements) return array_size_failure(table, count);
  return {};
}

// Reads a record from its object or array form into `record` (default-built
// by the caller). `duplicated_keys` are the keys a strict parse saw repeated
// directly in this object; a known one fails, as does a known key met twice
// while reading (the on-demand source reports repeats that way).
template <typename Record, typename Table, typename Source>
Result<void> read_record_into(const Table& table, Source& source,
                              const json::KeyList& duplicated_keys, Record& record) {
  auto kind = source.kind();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == json::Kind::Array) return read_record_array(table, source, record);
  if (*kind != json::Kind::Object) {
    return fail(format_text("{}: expected a JSON object or array, found {}", table.record_name,
                            describe(source, *kind)));
  }
  const auto given_twice = [&](std::string_view key) {
    return fail(format_text("{}: key \"{}\" is given twice", table.record_name, key));
  };
  for (const std::string& key : duplicated_keys) {
    if (field_index(table, key)) return given_twice(key);
  }
  constexpr std::size_t kSize = Table::kSize;
  std::array<bool, kSize> seen{};
  std::size_t hint = 0;
  auto read = source.members([&](std::string_view key, auto& item) -> Result<void> {
    const std::optional<std::size_t> index = field_index(table, key, hint);
    if (!index) return item.skip();  // unknown keys are skipped, whatever they hold
    if (seen[*index]) return given_twice(key);
    seen[*index] = true;
    hint = *index + 1;
    auto field = read_field_at(table, *index, item, record, std::make_index_sequence<kSize>{});
    if (!field) {
      return fail(format_text("{}: key \"{}\": {}", table.record_name, key, field.error().message));
    }
    return {};
  });
  if (!read) return read;
  // Required keys are checked in table order, so the first missing one is named.
  for (std::size_t i = 0; i < kSize; ++i) {
    if (table.required[i] && !seen[i]) {
      return fail(format_text("{}: missing key \"{}\"", table.record_name, table.keys[i]));
    }
  }
  return {};
}

template <typename Record, typename Table>
Result<Record> read_record(const Table& table, const json::Value& value,
                           const json::KeyList& duplicated_keys) {
  Record record{};
  ValueSource source(value);
  if (auto read = read_record_into(table, source, duplicated_keys, record); !read) {
    return std::unexpected(read.error());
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
