#include "import/yaml_proxies.hpp"

#include <yaml-cpp/yaml.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "import/host_port.hpp"
#include "import/new_node.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/result.hpp"

namespace vantrel {
namespace {

// ---- Scalar kinds ------------------------------------------------------
// yaml-cpp keeps every scalar as text; the kind comes from the YAML core
// schema. A quoted or block scalar (tag "!") is always a string; any other
// tag, explicit ones included, is ignored and the written form decides.

bool is_quoted(const YAML::Node& node) { return node.Tag() == "!"; }

bool is_null_text(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> bool_of_text(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

bool is_number_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  if (text == ".inf" || text == ".Inf" || text == ".INF") return true;
  if (text == ".nan" || text == ".NaN" || text == ".NAN") return true;
  bool digit = false;
  bool dot = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  if (!digit) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') {
    // 0x / 0o integers.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'o') &&
           text.find_first_not_of(text[1] == 'x' ? "0123456789abcdefABCDEF" : "01234567", 2) ==
               std::string_view::npos;
  }
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  return text.find_first_not_of("0123456789", i) == std::string_view::npos;
}

// A YAML string: a quoted scalar, or a plain one that is no null, boolean or number.
std::optional<std::string> string_value(const YAML::Node& node) {
  if (!node.IsScalar()) return std::nullopt;
  const std::string& text = node.Scalar();
  if (is_quoted(node)) return text;
  if (is_null_text(text) || bool_of_text(text) || is_number_text(text)) return std::nullopt;
  return text;
}

std::optional<bool> bool_value(const YAML::Node& node) {
  if (!node.IsScalar() || is_quoted(node)) return std::nullopt;
  return bool_of_text(node.Scalar());
}

// A plain decimal integer, optionally signed, within 0..65535.
std::optional<std::uint16_t> port_value(const YAML::Node& node) {
  if (!node.IsScalar() || is_quoted(node)) return std::nullopt;
  return parse_port(node.Scalar());
}

// ---- Entry accessors ---------------------------------------------------
// An entry that is not a mapping has no keys. Lookups never insert.

std::optional<YAML::Node> entry_key(const YAML::Node& entry, const char* key) {
  if (!entry.IsMap()) return std::nullopt;
  for (const auto& pair : entry) {
    if (pair.first.IsScalar() && pair.first.Scalar() == key) return pair.second;
  }
  return std::nullopt;
}

std::optional<std::string> yaml_str(const YAML::Node& entry, const char* key) {
  const auto value = entry_key(entry, key);
  if (!value) return std::nullopt;
  return string_value(*value);
}

std::optional<std::string> yaml_str_either(const YAML::Node& entry, const char* first,
                                           const char* second) {
  auto text = yaml_str(entry, first);
  if (!text) text = yaml_str(entry, second);
  return text;
}

bool yaml_tls(const YAML::Node& entry) {
  const auto value = entry_key(entry, "tls");
  return value && bool_value(*value).value_or(false);
}

Network yaml_network(const YAML::Node& entry) {
  const auto text = yaml_str(entry, "network");
  if (text == "ws") return Network::Ws;
  if (text == "grpc") return Network::Grpc;
  return Network::Tcp;
}

std::optional<std::string> cipher_unless_auto(const YAML::Node& entry) {
  auto cipher = yaml_str(entry, "cipher");
  if (cipher == "auto") return std::nullopt;
  return cipher;
}

void yaml_transport_opts(const YAML::Node& entry, Node& node) {
  if (const auto ws = entry_key(entry, "ws-opts")) {
    if (auto path = yaml_str(*ws, "path")) node.path = std::move(path);
    if (const auto headers = entry_key(*ws, "headers")) {
      auto host = yaml_str(*headers, "Host");
      if (!host) host = yaml_str(*headers, "host");
      if (host) node.host = std::move(host);
    }
  }
  if (const auto grpc = entry_key(entry, "grpc-opts")) {
    if (auto service = yaml_str(*grpc, "grpc-service-name")) node.path = std::move(service);
  }
}

// ---- Entries -----------------------------------------------------------

struct EntryFailure {
  std::string type;
};

using EntryResult = std::expected<Node, EntryFailure>;

EntryResult entry_node(const YAML::Node& entry) {
  const auto type = yaml_str(entry, "type");
  if (!type) return std::unexpected(EntryFailure{"unknown"});
  const auto fail_entry = [&] { return std::unexpected(EntryFailure{*type}); };
  auto server = yaml_str(entry, "server");
  if (!server) return fail_entry();
  const auto port_node = entry_key(entry, "port");
  const auto port = port_node ? port_value(*port_node) : std::nullopt;
  if (!port) return fail_entry();
  std::string name = yaml_str(entry, "name").value_or(format_text("{}:{}", *server, *port));

  if (*type == "ss") {
    auto cipher = yaml_str_either(entry, "cipher", "method");
    auto password = yaml_str(entry, "password");
    if (!cipher || !password) return fail_entry();
    Node node = new_node(std::move(name), Protocol::Shadowsocks, std::move(*server), *port);
    node.cipher = std::move(cipher);
    node.password = std::move(password);
    node.tls = yaml_tls(entry);
    node.sni = yaml_str(entry, "servername");
    return node;
  }
  if (*type == "vmess") {
    auto uuid = yaml_str(entry, "uuid");
    if (!uuid) return fail_entry();
    Node node = new_node(std::move(name), Protocol::Vmess, std::move(*server), *port);
    node.uuid = std::move(uuid);
    node.security = cipher_unless_auto(entry);
    node.tls = yaml_tls(entry);
    node.sni = yaml_str_either(entry, "servername", "sni");
    node.network = yaml_network(entry);
    node.fingerprint = yaml_str(entry, "client-fingerprint");
    yaml_transport_opts(entry, node);
    return node;
  }
  if (*type == "vless") {
    auto uuid = yaml_str(entry, "uuid");
    if (!uuid) return fail_entry();
    Node node = new_node(std::move(name), Protocol::Vless, std::move(*server), *port);
    node.uuid = std::move(uuid);
    node.flow = yaml_str(entry, "flow");
    if (node.flow && node.flow->empty()) node.flow.reset();
    node.tls = yaml_tls(entry);
    node.sni = yaml_str_either(entry, "servername", "sni");
    node.network = yaml_network(entry);
    node.fingerprint = yaml_str(entry, "client-fingerprint");
    if (const auto reality = entry_key(entry, "reality-opts")) {
      node.tls = true;
      node.reality = true;
      node.public_key = yaml_str(*reality, "public-key");
      node.short_id = yaml_str(*reality, "short-id");
    }
    yaml_transport_opts(entry, node);
    return node;
  }
  if (*type == "trojan") {
    auto password = yaml_str(entry, "password");
    if (!password) return fail_entry();
    Node node = new_node(std::move(name), Protocol::Trojan, std::move(*server), *port);
    node.password = std::move(password);
    node.tls = true;
    node.sni = yaml_str_either(entry, "sni", "servername");
    node.network = yaml_network(entry);
    yaml_transport_opts(entry, node);
    return node;
  }
  if (*type == "socks5" || *type == "socks") {
    Node node = new_node(std::move(name), Protocol::Socks5, std::move(*server), *port);
    node.username = yaml_str_either(entry, "username", "user");
    node.password = yaml_str(entry, "password");
    node.tls = yaml_tls(entry);
    node.sni = yaml_str_either(entry, "servername", "sni");
    return node;
  }
  return fail_entry();
}

// ---- The document --------------------------------------------------------

struct Doc {
  std::optional<std::vector<YAML::Node>> proxies;
};

// Reader errors carry the text that follows texts::kYamlReadFailed.
Result<Doc> read_proxy_list_doc(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& error) {
    return fail(error.what());
  }
  if (documents.empty()) return fail("no YAML document");
  if (documents.size() > 1) return fail("more than one YAML document");
  const YAML::Node& root = documents.front();
  Doc doc;
  if (root.IsNull()) return doc;
  if (root.IsScalar() && root.Scalar().empty()) return doc;
  if (!root.IsMap()) return fail("the document root is not a mapping");
  bool seen = false;
  for (const auto& pair : root) {
    if (!pair.first.IsScalar() && !pair.first.IsNull()) {
      return fail("a mapping key is not a scalar");
    }
    if (!pair.first.IsScalar() || pair.first.Scalar() != "proxies") continue;
    if (seen) return fail("duplicate key \"proxies\"");
    seen = true;
    const YAML::Node& value = pair.second;
    if (value.IsNull()) continue;
    if (!value.IsSequence()) return fail("\"proxies\" is not a list");
    std::vector<YAML::Node> entries;
    entries.reserve(value.size());
    for (const auto& entry : value) entries.push_back(entry);
    doc.proxies = std::move(entries);
  }
  return doc;
}

std::string failure_summary(const std::map<std::string, std::size_t>& failures) {
  if (failures.empty()) return std::string(texts::kYamlTypesUnknown);
  std::string summary;
  for (const auto& [type, count] : failures) {
    if (!summary.empty()) summary.append(texts::kYamlTypeSeparator);
    summary.append(format_text(texts::kYamlTypeCount, type, count));
  }
  return summary;
}

NodesOrSubError nodes_of_doc(const Doc& doc) {
  if (!doc.proxies) return std::unexpected(SubError::parse(std::string(texts::kYamlNoProxies)));
  std::vector<Node> nodes;
  std::map<std::string, std::size_t> failures;
  for (const YAML::Node& entry : *doc.proxies) {
    auto node = entry_node(entry);
    if (node) {
      nodes.push_back(std::move(*node));
    } else {
      ++failures[node.error().type];
    }
  }
  if (!nodes.empty()) return nodes;
  return std::unexpected(SubError::parse(
      format_text(texts::kYamlNoUsableEntry, doc.proxies->size(), failure_summary(failures))));
}

}  // namespace

NodesOrSubError parse_yaml_proxies(std::string_view text) {
  // yaml-cpp may throw from any access; nothing of it leaves this boundary.
  try {
    auto doc = read_proxy_list_doc(text);
    if (!doc) {
      return std::unexpected(
          SubError::parse(format_text(texts::kYamlReadFailed, doc.error().message)));
    }
    return nodes_of_doc(*doc);
  } catch (const YAML::Exception& error) {
    return std::unexpected(SubError::parse(format_text(texts::kYamlReadFailed, error.what())));
  }
}

}  // namespace vantrel
