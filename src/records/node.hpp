#pragma once
// The record of one proxy server and its JSON forms.
//
// Field order is the key order of every object written and the element order
// of the array form; the key of each field is its name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel {

enum class Protocol { Vmess, Vless, Trojan, Shadowsocks, Socks5 };
enum class Network { Tcp, Ws, Grpc };

// "vmess", "vless", "trojan", "shadowsocks", "socks5".
std::string_view protocol_text(Protocol protocol);
// Exact, case-sensitive; nothing for any other text.
std::optional<Protocol> protocol_from_str(std::string_view text);
// "tcp", "ws", "grpc".
std::string_view network_text(Network network);
std::optional<Network> network_from_str(std::string_view text);

struct Node {
  std::string id{};
  std::string name{};
  Protocol protocol = Protocol::Vmess;
  std::string address{};
  std::uint16_t port = 0;
  std::optional<std::string> uuid{};
  std::optional<std::string> username{};
  std::optional<std::string> password{};
  std::optional<std::string> cipher{};
  std::optional<std::string> security{};
  std::optional<std::string> flow{};
  Network network = Network::Tcp;
  bool tls = false;
  bool reality = false;
  std::optional<std::string> public_key{};
  std::optional<std::string> short_id{};
  std::optional<std::string> fingerprint{};
  std::optional<std::string> spider_x{};
  std::optional<std::string> sni{};
  std::optional<std::string> host{};
  std::optional<std::string> path{};
  std::vector<std::string> alpn{};
  std::optional<std::uint64_t> latency_ms{};
  std::optional<std::string> sub_id{};
  std::optional<std::string> remark{};
  std::optional<std::string> via{};

  friend bool operator==(const Node&, const Node&) = default;
};

// Reads one node from JSON text (object or array form). A known key given
// twice fails; unknown keys are skipped whatever they hold.
Result<Node> read_node_json(std::string_view text);
// Reads one node from an already parsed value (the `node` command argument).
// `duplicated_keys` are the keys a strict parse saw repeated in this object
// (json::Document::duplicated_keys_at); a known one among them fails the read.
Result<Node> node_from_value(const json::Value& value, const json::KeyList& duplicated_keys = {});

// Appends the compact JSON object of a node (every key, absent as null).
void serialize_node(const Node& node, std::string& out);
// The compact JSON object of a node as a fresh text.
std::string node_to_json(const Node& node);
// The node as an ordered JSON object (the store writer indents it).
json::Value node_to_value(const Node& node);

// Deep copy; every task that takes a node out of the shared list works on one.
inline Node clone_node(const Node& node) { return node; }

// Key text to field number 1..26, or nothing for any other key.
std::optional<int> node_field_key(std::string_view key);

}  // namespace vantrel
