#include <array>
#include <limits>

#include "json/writer.hpp"
#include "records/detail/field_table.hpp"

namespace vantrel::records_detail {
namespace {

std::unexpected<Error> expected(std::string_view what, const json::Value& found) {
  return fail(format_text("expected {}, found {}", what, describe(found)));
}

// Only a plain digit string parses as an unsigned number, so a sign, a
// fraction or an exponent never passes, whatever the value.
Result<std::uint64_t> read_unsigned(const json::Value& value, std::uint64_t max,
                                    std::string_view what) {
  if (!value.is_number_unsigned()) return expected(what, value);
  const std::uint64_t number = value.get<std::uint64_t>();
  if (number > max) return expected(what, value);
  return number;
}

template <typename Enum, std::size_t N>
Result<Enum> read_enum(const json::Value& value,
                       const std::array<std::pair<std::string_view, Enum>, N>& texts) {
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = &value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    // The one-key alias form: {"ws": null} stands for "ws".
    text = &value.get_ref<const json::Value::object_t&>().front().first;
  }
  std::string accepted;
  for (const auto& [name, item] : texts) {
    if (text != nullptr && *text == name) return item;
    if (!accepted.empty()) accepted += ", ";
    accepted += format_text("\"{}\"", name);
  }
  if (text != nullptr) {
    return fail(format_text("unknown value \"{}\", expected one of {}", *text, accepted));
  }
  return expected(format_text("one of {}", accepted), value);
}

constexpr std::array<std::pair<std::string_view, Protocol>, 5> kProtocolTexts{{
    {"vmess", Protocol::Vmess},
    {"vless", Protocol::Vless},
    {"trojan", Protocol::Trojan},
    {"shadowsocks", Protocol::Shadowsocks},
    {"socks5", Protocol::Socks5},
}};

constexpr std::array<std::pair<std::string_view, Network>, 3> kNetworkTexts{{
    {"tcp", Network::Tcp},
    {"ws", Network::Ws},
    {"grpc", Network::Grpc},
}};

constexpr std::string_view kU16 = "an unsigned integer from 0 to 65535";
constexpr std::string_view kU64 = "an unsigned integer from 0 to 18446744073709551615";

}  // namespace

std::string describe(const json::Value& value) {
  if (value.is_number()) return format_text("number {}", json::dump_compact(value));
  return std::string(value.type_name());
}

Result<std::string> read_value(const json::Value& value, Tag<std::string>) {
  if (!value.is_string()) return expected("a string", value);
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_value(const json::Value& value,
                                              Tag<std::optional<std::string>>) {
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return expected("a string or null", value);
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::uint16_t> read_value(const json::Value& value, Tag<std::uint16_t>) {
  auto number = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), kU16);
  if (!number) return std::unexpected(number.error());
  return static_cast<std::uint16_t>(*number);
}

Result<std::uint64_t> read_value(const json::Value& value, Tag<std::uint64_t>) {
  return read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), kU64);
}

Result<std::optional<std::uint64_t>> read_value(const json::Value& value,
                                                Tag<std::optional<std::uint64_t>>) {
  if (value.is_null()) return std::optional<std::uint64_t>();
  auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(),
                              "null or an unsigned integer from 0 to 18446744073709551615");
  if (!number) return std::unexpected(number.error());
  return std::optional<std::uint64_t>(*number);
}

Result<bool> read_value(const json::Value& value, Tag<bool>) {
  if (!value.is_boolean()) return expected("true or false", value);
  return value.get<bool>();
}

Result<std::vector<std::string>> read_value(const json::Value& value,
                                            Tag<std::vector<std::string>>) {
  if (!value.is_array()) return expected("an array of strings", value);
  std::vector<std::string> list;
  list.reserve(value.size());
  for (const json::Value& element : value) {
    if (!element.is_string()) {
      return fail(format_text("expected an array of strings, found {} at element {}",
                              describe(element), list.size() + 1));
    }
    list.push_back(element.get<std::string>());
  }
  return list;
}

Result<Protocol> read_value(const json::Value& value, Tag<Protocol>) {
  return read_enum(value, kProtocolTexts);
}

Result<Network> read_value(const json::Value& value, Tag<Network>) {
  return read_enum(value, kNetworkTexts);
}

json::Value write_value(const std::string& value) { return json::Value(value); }

json::Value write_value(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value write_value(std::uint16_t value) { return json::Value(std::uint64_t{value}); }

json::Value write_value(std::uint64_t value) { return json::Value(value); }

json::Value write_value(const std::optional<std::uint64_t>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

json::Value write_value(bool value) { return json::Value(value); }

json::Value write_value(const std::vector<std::string>& value) {
  json::Value array = json::Value::array();
  for (const std::string& item : value) array.push_back(item);
  return array;
}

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
  for (const auto& [name, item] : records_detail::kProtocolTexts) {
    if (item == protocol) return name;
  }
  return {};
}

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
  return {};
}

std::optional<Network> network_from_str(std::string_view text) {
  for (const auto& [name, item] : records_detail::kNetworkTexts) {
    if (name == text) return item;
  }
  return std::nullopt;
}

}  // namespace vantrel
