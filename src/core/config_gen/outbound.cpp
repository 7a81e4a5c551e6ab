/*
 * Turns one node record into the JSON object the engine expects for an outgoing connection.
 * `build_outbound` checks the credentials the protocol needs, then lets a per-protocol helper
 * build the account part and attaches the transport part. The helpers read required fields without
 * checking them, so they may only run after those checks. Nothing is shared between calls: each
 * helper returns a fresh value built from the node alone.
 */
#include "core/config_gen/outbound.hpp"

#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

using json::SortedValue;

// The engine's names for the transports coincide with the record's texts,
// but they are the engine's vocabulary, so they are spelled out here.
const char* engine_network_name(Network network) {
  // With no default label, a compiler can warn when a new transport is added but not named here;
  // the return below covers values outside the enumeration.
  switch (network) {
    case Network::Tcp: return "tcp";
    case Network::Ws: return "ws";
    case Network::Grpc: return "grpc";
  }
  return "tcp";
}

// Returns a reference into the node, so the result must not outlive it. Only an absent `sni` falls
// back to the address; an empty one is used as it stands.
const std::string& server_name(const Node& node) { return node.sni ? *node.sni : node.address; }

SortedValue alpn_array(const Node& node) {
  SortedValue alpn = SortedValue::array();
  for (const std::string& name : node.alpn) alpn.push_back(name);
  return alpn;
}

// Optional members are left out when the node lacks them rather than written as empty texts. Only
// the server name is written in any case.
SortedValue reality_settings(const Node& node) {
  SortedValue settings = {{"serverName", server_name(node)}};
  if (node.fingerprint) settings["fingerprint"] = *node.fingerprint;
  if (node.public_key) settings["publicKey"] = *node.public_key;
  if (node.short_id) settings["shortId"] = *node.short_id;
  if (node.spider_x) settings["spiderX"] = *node.spider_x;
  return settings;
}

// An empty ALPN list leaves the member out instead of writing an empty array. `with_fingerprint`
// is false for SOCKS servers, whose TLS part then carries no fingerprint even if the node has one.
SortedValue tls_settings(const Node& node, bool with_fingerprint) {
  SortedValue settings = {{"serverName", server_name(node)}};
  if (!node.alpn.empty()) settings["alpn"] = alpn_array(node);
  if (with_fingerprint && node.fingerprint) settings["fingerprint"] = *node.fingerprint;
  return settings;
}

SortedValue server_endpoint(const Node& node) {
  return {{"address", node.address}, {"port", node.port}};
}

// Precondition: `uuid` is present, which `build_outbound` checks first. An absent `security`
// becomes "auto".
SortedValue vmess_settings(const Node& node) {
  SortedValue user = {{"id", *node.uuid}, {"security", node.security.value_or("auto")}};
  SortedValue server = server_endpoint(node);
  server["users"] = SortedValue::array({std::move(user)});
  return {{"vnext", SortedValue::array({std::move(server)})}};
}

// Precondition: `uuid` is present. `flow` is written even when the node has none, then as an empty
// text.
SortedValue vless_settings(const Node& node) {
  SortedValue user = {{"id", *node.uuid}, {"encryption", "none"}, {"flow", node.flow.value_or("")}};
  SortedValue server = server_endpoint(node);
  server["users"] = SortedValue::array({std::move(user)});
  return {{"vnext", SortedValue::array({std::move(server)})}};
}

// Precondition: `password` is present. Trojan, like Shadowsocks and SOCKS, lists its server under
// "servers", where vmess and vless use "vnext" with nested users.
SortedValue trojan_settings(const Node& node) {
  SortedValue server = server_endpoint(node);
  server["password"] = *node.password;
  return {{"servers", SortedValue::array({std::move(server)})}};
}

// Precondition: both `cipher` and `password` are present.
SortedValue shadowsocks_settings(const Node& node) {
  SortedValue server = server_endpoint(node);
  server["method"] = *node.cipher;
  server["password"] = *node.password;
  server["email"] = "";
  return {{"servers", SortedValue::array({std::move(server)})}};
}

// The user name decides whether credentials are sent at all. " bob " is sent as "bob", while a
// name of white space only gives an empty user list and the password is dropped. The password
// itself is not trimmed.
SortedValue socks_settings(const Node& node) {
  SortedValue users = SortedValue::array();
  const std::string_view raw_name = node.username ? std::string_view(*node.username) : "";
  const std::string user_name(trim_unicode(raw_name));
  if (!user_name.empty()) {
    users.push_back({{"user", user_name}, {"pass", node.password.value_or("")}});
  }
  SortedValue server = server_endpoint(node);
  server["users"] = std::move(users);
  return {{"servers", SortedValue::array({std::move(server)})}};
}

// SOCKS servers get a fixed plain-TCP transport; only TLS is taken from the node.
SortedValue socks_stream_settings(const Node& node) {
  SortedValue stream = {{"network", "tcp"}, {"security", "none"}};
  if (node.tls) {
    stream["security"] = "tls";
    stream["tlsSettings"] = tls_settings(node, /*with_fingerprint=*/false);
  }
  return stream;
}

// The "proxy" tag suits a node used alone; `build_xray_config` overwrites it for upstream hops.
SortedValue outbound_object(const char* protocol, SortedValue settings) {
  return {{"tag", "proxy"}, {"protocol", protocol}, {"settings", std::move(settings)}};
}

}  // namespace

std::string xray_config_error_text(const XrayConfigError& error) {
  switch (error.kind) {
    case XrayConfigError::Kind::MissingField:
      return format_text(texts::kMissingAccountField, error.field);
    case XrayConfigError::Kind::UnsupportedNetwork: return std::string(texts::kUnsupportedNetwork);
  }
  return std::string(texts::kUnsupportedNetwork);
}

// Security starts as "none" and is raised by at most one branch, so a node with both `reality` and
// `tls` set gets only the REALITY settings.
SortedValue build_stream_settings(const Node& node) {
  SortedValue stream = {{"network", engine_network_name(node.network)}, {"security", "none"}};
  if (node.reality) {
    stream["security"] = "reality";
    stream["realitySettings"] = reality_settings(node);
  } else if (node.tls) {
    stream["security"] = "tls";
    stream["tlsSettings"] = tls_settings(node, /*with_fingerprint=*/true);
  }
  switch (node.network) {
    case Network::Tcp:
      // Only the presence of `host` matters for tcp; its text is not used.
      if (node.host) stream["sockopt"] = {{"mark", 0}};
      break;
    case Network::Ws:
      // Only absent values are replaced: without `path` and `host`, a node at example.com gets
      // path "/" and the Host header "example.com". An empty text is kept.
      stream["wsSettings"] = {{"path", node.path.value_or("/")},
                              {"headers", {{"Host", node.host.value_or(node.address)}}}};
      break;
    // For grpc the node's `path` holds the service name.
    case Network::Grpc: stream["grpcSettings"] = {{"serviceName", node.path.value_or("")}}; break;
  }
  return stream;
}

XrayConfigResult<SortedValue> build_outbound(const Node& node) {
  const auto missing = [](const char* name) {
    return std::unexpected(XrayConfigError::missing_field(name));
  };
  switch (node.protocol) {
    case Protocol::Vmess: {
      if (!node.uuid) return missing("uuid");
      SortedValue outbound = outbound_object("vmess", vmess_settings(node));
      outbound["streamSettings"] = build_stream_settings(node);
      return outbound;
    }
    case Protocol::Vless: {
      if (!node.uuid) return missing("uuid");
      SortedValue outbound = outbound_object("vless", vless_settings(node));
      outbound["streamSettings"] = build_stream_settings(node);
      return outbound;
    }
    case Protocol::Trojan: {
      if (!node.password) return missing("password");
      SortedValue outbound = outbound_object("trojan", trojan_settings(node));
      outbound["streamSettings"] = build_stream_settings(node);
      return outbound;
    }
    // No `streamSettings` are attached here; when the node sits behind another hop, `dial_through`
    // creates the member.
    case Protocol::Shadowsocks:
      if (!node.cipher) return missing("cipher");
      if (!node.password) return missing("password");
      return outbound_object("shadowsocks", shadowsocks_settings(node));
    case Protocol::Socks5: {
      SortedValue outbound = outbound_object("socks", socks_settings(node));
      outbound["streamSettings"] = socks_stream_settings(node);
      return outbound;
    }
  }
  // Reached only when `protocol` holds a value outside the enumeration, since each case above
  // returns.
  return missing("protocol");
}

}  // namespace vantrel
