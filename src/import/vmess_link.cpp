// vmess://<base64 of a JSON object>
#include <string>

#include "import/base64.hpp"
#include "import/detail/scheme_links.hpp"
#include "import/host_port.hpp"
#include "import/new_node.hpp"
#include "import/percent.hpp"
#include "json/strict_reader.hpp"
#include "util/text.hpp"

namespace vantrel::detail {
namespace {

// The pointer refers into the object and is valid only while that object lives unchanged.
const json::Value* member(const json::Value& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as absent, so a numeric "id" leaves the uuid unset instead of
// rejecting the link.
std::optional<std::string> string_member(const json::Value& object, const char* key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Folds "" into an absent value, so host, path and sni are either unset or hold text.
std::optional<std::string> non_empty_string_member(const json::Value& object, const char* key) {
  auto text = string_member(object, key);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The port as a string of digits ("443") or as a JSON integer (443).
std::optional<std::uint16_t> port_member(const json::Value& object) {
  const json::Value* value = member(object, "port");
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return parse_port(value->get_ref<const std::string&>());
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    // Checked before the narrowing cast, which would turn 65536 into 0; negative and fractional
    // numbers never get this far.
    if (number <= 65535) return static_cast<std::uint16_t>(number);
  }
  return std::nullopt;
}

}  // namespace

// Only "add" and a valid "port" are required of the JSON object; other members that are missing or
// not strings fall back or stay unset.
std::optional<Node> parse_vmess_link(std::string_view rest, UuidGenerator& ids) {
  // Published encoders write the payload in either base64 alphabet.
  const auto decoded = decode_base64_any_alphabet(trim_unicode(rest));
  if (!decoded) return std::nullopt;
  auto document = json::parse_strict(*decoded);
  if (!document || !document->value.is_object()) return std::nullopt;
  // Refers into the parsed document, which must therefore outlive every lookup below.
  const json::Value& object = document->value;

  auto address = string_member(object, "add");
  if (!address) return std::nullopt;
  const auto port = port_member(object);
  if (!port) return std::nullopt;

  // The fallback name covers only a missing or non-string "ps"; an empty one is passed on as it
  // is.
  Node node = new_node(string_member(object, "ps").value_or("vmess"), Protocol::Vmess,
                       std::move(*address), *port, ids);
  node.uuid = string_member(object, "id");
  node.security = string_member(object, "security");
  // Read after "security" so that "scy" wins when both are present, even if it is empty.
  if (auto scy = string_member(object, "scy")) node.security = std::move(scy);
  if (auto net = string_member(object, "net")) node.network = network_from_alias(*net);
  // An absent member compares unequal, so TLS is on only for exactly "tls"; "TLS" leaves it off.
  node.tls = string_member(object, "tls") == "tls";
  node.host = non_empty_string_member(object, "host");
  node.path = non_empty_string_member(object, "path");
  node.sni = non_empty_string_member(object, "sni");
  if (auto alpn = string_member(object, "alpn")) node.alpn = split_comma_list(*alpn);
  return node;
}

}  // namespace vantrel::detail
