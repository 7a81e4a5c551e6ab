#include "import/yaml_proxies.hpp"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "import/host_port.hpp"
#include "import/new_node.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/result.hpp"
#include "util/uuid.hpp"

namespace vantrel {
namespace {

// ---- Limits --------------------------------------------------------------
// The text comes from subscription servers and pasted text. libyaml reads it
// as a stream of events; the proxy list is read one entry at a time and each
// entry's tree is dropped once it has become a node, so memory follows the
// result, not the document. Aliases share the anchored tree, and what they
// would expand to is counted against a budget.

constexpr int kMaxDepth = 64;
// Tree nodes (a scalar counts one more for every 64 bytes of its text) that
// all aliases together may stand for.
constexpr std::size_t kAliasBudget = 100'000;
constexpr std::size_t kScalarBytesPerUnit = 64;
// The shortest usable entry ("- {type: socks, server: h, port: 1}") is longer.
constexpr std::size_t kTypicalEntryBytes = 40;

// ---- The tree of one value -------------------------------------------------

struct YamlNode {
  enum class Kind : std::uint8_t { Null, Scalar, Sequence, Mapping };
  Kind kind = Kind::Null;
  bool quoted = false;  // a quoted or block scalar, or the non-specific tag "!"
  std::string text;     // scalars and nulls
  // Sequence: the items. Mapping: key, value, key, value, ...
  std::vector<std::shared_ptr<const YamlNode>> children;
  std::size_t weight = 1;  // what an alias to this node stands for

  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_null() const { return kind == Kind::Null; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  bool is_mapping() const { return kind == Kind::Mapping; }
};

using NodePtr = std::shared_ptr<const YamlNode>;

std::size_t add_weight(std::size_t a, std::size_t b) {
  return std::min(a + b, kAliasBudget + 1);  // both stay far below overflow
}

// ---- Scalar kinds ------------------------------------------------------
// libyaml hands every scalar over as text; the kind comes from the YAML core
// schema. A quoted or block scalar (or one tagged "!") is always a string;
// any other tag, explicit ones included, is ignored and the written form
// decides.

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
std::optional<std::string> string_value(const YamlNode& node) {
  if (!node.is_scalar()) return std::nullopt;
  const std::string& text = node.text;
  if (node.quoted) return text;
  if (is_null_text(text) || bool_of_text(text) || is_number_text(text)) return std::nullopt;
  return text;
}

std::optional<bool> bool_value(const YamlNode& node) {
  if (!node.is_scalar() || node.quoted) return std::nullopt;
  return bool_of_text(node.text);
}

// A plain decimal integer, optionally signed, within 0..65535.
std::optional<std::uint16_t> port_value(const YamlNode& node) {
  if (!node.is_scalar() || node.quoted) return std::nullopt;
  return parse_port(node.text);
}

// ---- Entry accessors ---------------------------------------------------
// An entry that is not a mapping has no keys; of a key written twice the
// first counts. A lookup walks the mapping once, so an entry costs time in
// proportion to its size (aliased parts included, which the budget bounds).

const YamlNode* entry_key(const YamlNode& entry, std::string_view key) {
  if (!entry.is_mapping()) return nullptr;
  for (std::size_t i = 0; i + 1 < entry.children.size(); i += 2) {
    const YamlNode& k = *entry.children[i];
    if (k.is_scalar() && k.text == key) return entry.children[i + 1].get();
  }
  return nullptr;
}

std::optional<std::string> yaml_str(const YamlNode& entry, const char* key) {
  const auto value = entry_key(entry, key);
  if (!value) return std::nullopt;
  return string_value(*value);
}

std::optional<std::string> yaml_str_either(const YamlNode& entry, const char* first,
                                           const char* second) {
  auto text = yaml_str(entry, first);
  if (!text) text = yaml_str(entry, second);
  return text;
}

bool yaml_tls(const YamlNode& entry) {
  const auto value = entry_key(entry, "tls");
  return value && bool_value(*value).value_or(false);
}

Network yaml_network(const YamlNode& entry) {
  const auto text = yaml_str(entry, "network");
  if (text == "ws") return Network::Ws;
  if (text == "grpc") return Network::Grpc;
  return Network::Tcp;
}

std::optional<std::string> cipher_unless_auto(const YamlNode& entry) {
  auto cipher = yaml_str(entry, "cipher");
  if (cipher == "auto") return std::nullopt;
  return cipher;
}

void yaml_transport_opts(const YamlNode& entry, Node& node) {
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

// The node's id comes from `ids`, which draws the randomness of many ids at once.
EntryResult entry_node(const YamlNode& entry, UuidGenerator& ids) {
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
    Node node = new_node(std::move(name), Protocol::Shadowsocks, std::move(*server), *port, ids);
    node.cipher = std::move(cipher);
    node.password = std::move(password);
    node.tls = yaml_tls(entry);
    node.sni = yaml_str(entry, "servername");
    return node;
  }
  if (*type == "vmess") {
    auto uuid = yaml_str(entry, "uuid");
    if (!uuid) return fail_entry();
    Node node = new_node(std::move(name), Protocol::Vmess, std::move(*server), *port, ids);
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
    Node node = new_node(std::move(name), Protocol::Vless, std::move(*server), *port, ids);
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
    Node node = new_node(std::move(name), Protocol::Trojan, std::move(*server), *port, ids);
    node.password = std::move(password);
    node.tls = true;
    node.sni = yaml_str_either(entry, "sni", "servername");
    node.network = yaml_network(entry);
    yaml_transport_opts(entry, node);
    return node;
  }
  if (*type == "socks5" || *type == "socks") {
    Node node = new_node(std::move(name), Protocol::Socks5, std::move(*server), *port, ids);
    node.username = yaml_str_either(entry, "username", "user");
    node.password = yaml_str(entry, "password");
    node.tls = yaml_tls(entry);
    node.sni = yaml_str_either(entry, "servername", "sni");
    return node;
  }
  return fail_entry();
}

// ---- The document --------------------------------------------------------

// libyaml's events with the tree building on top. Reader errors carry the
// text that follows texts::kYamlReadFailed.
class EventReader {
 public:
  explicit EventReader(std::string_view text) {
    yaml_parser_initialize(&parser_);
    // libyaml refuses a null input pointer, which an empty view may carry.
    static constexpr unsigned char kNothing[1] = {0};
    const auto* input = text.empty() ? kNothing : reinterpret_cast<const unsigned char*>(text.data());
    yaml_parser_set_input_string(&parser_, input, text.size());
  }
  ~EventReader() {
    if (has_event_) yaml_event_delete(&event_);
    yaml_parser_delete(&parser_);
  }
  EventReader(const EventReader&) = delete;
  EventReader& operator=(const EventReader&) = delete;

  // Moves to the next event.
  Result<void> next() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = yaml_parser_parse(&parser_, &event_) != 0;
    if (!has_event_) {
      const char* problem = parser_.problem != nullptr ? parser_.problem : "invalid YAML";
      return fail(format_text("{} at line {}, column {}", problem, parser_.problem_mark.line + 1,
                              parser_.problem_mark.column + 1));
    }
    return {};
  }

  const yaml_event_t& event() const { return event_; }
  yaml_event_type_t type() const { return event_.type; }

  // The value that starts at the current event, read up to its last event
  // (the current event afterwards). `keep` false reads it without keeping it
  // (nullptr), except for anchored parts, which aliases may use later.
  Result<NodePtr> value(bool keep, int depth = 0) {
    if (depth >= kMaxDepth) return fail(format_text("nesting deeper than {} levels", kMaxDepth));
    const yaml_event_t& e = event_;
    if (e.type == YAML_ALIAS_EVENT) return alias(keep, as_text(e.data.alias.anchor));
    const yaml_char_t* anchor_text = e.type == YAML_SCALAR_EVENT ? e.data.scalar.anchor
                                     : e.type == YAML_SEQUENCE_START_EVENT
                                         ? e.data.sequence_start.anchor
                                         : e.data.mapping_start.anchor;
    const std::string anchor = anchor_text != nullptr ? as_text(anchor_text) : std::string();
    const bool kept = keep || !anchor.empty();
    Result<NodePtr> node = fail("unexpected YAML event");
    if (e.type == YAML_SCALAR_EVENT) {
      node = kept ? scalar() : NodePtr();
    } else if (e.type == YAML_SEQUENCE_START_EVENT || e.type == YAML_MAPPING_START_EVENT) {
      node = collection(kept, depth);
    }
    if (!node) return node;
    if (!anchor.empty()) {
      anchor_names_.insert(anchor);
      anchors_[anchor] = *node;
    }
    return keep ? node : NodePtr();
  }

  // An anchor whose value was read but not kept (the streamed proxy list).
  void note_anchor_not_kept(const yaml_char_t* anchor) {
    if (anchor == nullptr) return;
    anchor_names_.insert(as_text(anchor));
    anchors_.erase(as_text(anchor));
  }

  Result<NodePtr> alias(bool keep, const std::string& name) {
    if (!anchor_names_.contains(name)) return fail(format_text("unknown anchor \"{}\"", name));
    if (!keep) return NodePtr();
    const auto found = anchors_.find(name);
    if (found == anchors_.end()) return std::make_shared<const YamlNode>();
    expanded_ = add_weight(expanded_, found->second->weight);
    if (expanded_ > kAliasBudget) {
      return fail(format_text("aliases expand to more than {} nodes", kAliasBudget));
    }
    return found->second;
  }

 private:
  static std::string as_text(const yaml_char_t* text) {
    return std::string(reinterpret_cast<const char*>(text));
  }

  NodePtr scalar() const {
    const auto& s = event_.data.scalar;
    auto node = std::make_shared<YamlNode>();
    node->text.assign(reinterpret_cast<const char*>(s.value), s.length);
    const bool plain = s.style == YAML_PLAIN_SCALAR_STYLE || s.style == YAML_ANY_SCALAR_STYLE;
    const bool bang_tag = s.tag != nullptr && std::string_view(as_text(s.tag)) == "!";
    node->quoted = !plain || bang_tag;
    node->kind = !node->quoted && s.tag == nullptr && is_null_text(node->text)
                     ? YamlNode::Kind::Null
                     : YamlNode::Kind::Scalar;
    node->weight = add_weight(1, node->text.size() / kScalarBytesPerUnit);
    return node;
  }

  Result<NodePtr> collection(bool keep, int depth) {
    const bool mapping = event_.type == YAML_MAPPING_START_EVENT;
    const yaml_event_type_t end = mapping ? YAML_MAPPING_END_EVENT : YAML_SEQUENCE_END_EVENT;
    std::shared_ptr<YamlNode> node;
    if (keep) {
      node = std::make_shared<YamlNode>();
      node->kind = mapping ? YamlNode::Kind::Mapping : YamlNode::Kind::Sequence;
    }
    for (;;) {
      if (auto ok = next(); !ok) return std::unexpected(ok.error());
      if (event_.type == end) break;
      auto child = value(keep, depth + 1);
      if (!child) return child;
      if (node) {
        node->weight = add_weight(node->weight, (*child)->weight);
        node->children.push_back(std::move(*child));
      }
    }
    return NodePtr(std::move(node));
  }

  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool has_event_ = false;
  std::unordered_set<std::string> anchor_names_;
  std::unordered_map<std::string, NodePtr> anchors_;
  std::size_t expanded_ = 0;
};

// What the document gave: whether it has a "proxies" list, the number of its
// entries, the nodes made and the failed entries by type. Once a node beyond
// kMaxNodesPerBody is made, `too_many` is set and the reading stops.
struct ListResult {
  bool has_proxies = false;
  bool too_many = false;
  std::size_t entries = 0;
  std::vector<Node> nodes;
  std::map<std::string, std::size_t> failures;
  std::unique_ptr<UuidGenerator> ids = std::make_unique<UuidGenerator>();  // moves with the list

  void add(const YamlNode& entry) {
    ++entries;
    auto node = entry_node(entry, *ids);
    if (!node) {
      ++failures[node.error().type];
    } else if (nodes.size() == kMaxNodesPerBody) {
      too_many = true;
    } else {
      nodes.push_back(std::move(*node));
    }
  }
};

// The value of "proxies" at the current event; a sequence is read one entry
// at a time.
Result<void> read_proxies_value(EventReader& reader, ListResult& list) {
  const yaml_event_t& e = reader.event();
  if (e.type == YAML_SEQUENCE_START_EVENT) {
    reader.note_anchor_not_kept(e.data.sequence_start.anchor);
    list.has_proxies = true;
    for (;;) {
      if (auto ok = reader.next(); !ok) return ok;
      if (reader.type() == YAML_SEQUENCE_END_EVENT) return {};
      auto entry = reader.value(true, 2);
      if (!entry) return std::unexpected(entry.error());
      list.add(**entry);
      if (list.too_many) return {};
    }
  }
  if (e.type == YAML_MAPPING_START_EVENT) return fail("\"proxies\" is not a list");
  auto value = reader.value(true, 1);
  if (!value) return std::unexpected(value.error());
  const YamlNode& node = **value;
  if (node.is_null()) return {};
  if (!node.is_sequence()) return fail("\"proxies\" is not a list");
  list.has_proxies = true;
  for (const NodePtr& entry : node.children) {
    list.add(*entry);
    if (list.too_many) return {};
  }
  return {};
}

// read_proxy_list_doc and the entries together, in one pass over the events.
Result<ListResult> read_proxy_list(std::string_view text) {
  EventReader reader(text);
  ListResult list;
  // Room for one node per entry-sized stretch of text (a flow-style list
  // puts every entry on one line, so lines say nothing), up to the most
  // nodes a body may yield, so a long list never moves its nodes while
  // growing; pages of the reserve that no node fills are never touched, and
  // a reserve left mostly unfilled is handed back.
  list.nodes.reserve(std::min(text.size() / kTypicalEntryBytes + 1, kMaxNodesPerBody));
  if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());  // stream start
  if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());
  if (reader.type() != YAML_DOCUMENT_START_EVENT) return fail("no YAML document");
  if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());

  if (reader.type() == YAML_MAPPING_START_EVENT) {
    bool seen = false;
    for (;;) {
      if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());
      if (reader.type() == YAML_MAPPING_END_EVENT) break;
      auto key = reader.value(true, 1);
      if (!key) return std::unexpected(key.error());
      if (!(*key)->is_scalar() && !(*key)->is_null()) {
        return fail("a mapping key is not a scalar");
      }
      const bool is_proxies = (*key)->is_scalar() && (*key)->text == "proxies";
      if (is_proxies && seen) return fail("duplicate key \"proxies\"");
      if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());
      if (is_proxies) {
        seen = true;
        if (auto ok = read_proxies_value(reader, list); !ok) return std::unexpected(ok.error());
        if (list.too_many) return list;  // refused as a whole: the rest is not read
      } else if (auto skipped = reader.value(false, 1); !skipped) {
        return std::unexpected(skipped.error());
      }
    }
  } else if (reader.type() == YAML_SEQUENCE_START_EVENT) {
    return fail("the document root is not a mapping");
  } else {
    auto root = reader.value(true);
    if (!root) return std::unexpected(root.error());
    const YamlNode& node = **root;
    if (!node.is_null() && !(node.is_scalar() && node.text.empty())) {
      return fail("the document root is not a mapping");
    }
  }
  if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());  // document end
  if (auto ok = reader.next(); !ok) return std::unexpected(ok.error());
  if (reader.type() != YAML_STREAM_END_EVENT) return fail("more than one YAML document");
  return list;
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

}  // namespace

NodesOrSubError parse_yaml_proxies(std::string_view text) {
  auto list = read_proxy_list(text);
  if (!list) {
    return std::unexpected(
        SubError::parse(format_text(texts::kYamlReadFailed, list.error().message)));
  }
  if (list->too_many) return std::unexpected(too_many_nodes());
  if (!list->has_proxies) {
    return std::unexpected(SubError::parse(std::string(texts::kYamlNoProxies)));
  }
  if (!list->nodes.empty()) {
    if (list->nodes.size() < list->nodes.capacity() / 4) list->nodes.shrink_to_fit();
    return std::move(list->nodes);
  }
  return std::unexpected(SubError::parse(
      format_text(texts::kYamlNoUsableEntry, list->entries, failure_summary(list->failures))));
}

}  // namespace vantrel
