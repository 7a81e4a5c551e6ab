#pragma once
// Node builders shared by the configuration tests.

#include <string>

#include "json/value.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"

namespace vantrel::testing_nodes {

// A node with the required fields set and every optional field absent.
inline Node bare(Protocol protocol, std::string address = "example.com", std::uint16_t port = 443) {
  Node node;
  node.id = "id-" + std::string(protocol_text(protocol));
  node.name = "name-" + std::string(protocol_text(protocol));
  node.protocol = protocol;
  node.address = std::move(address);
  node.port = port;
  return node;
}

// A node that carries its protocol's required credentials.
inline Node with_credentials(Protocol protocol) {
  Node node = bare(protocol);
  switch (protocol) {
    case Protocol::Vmess:
    case Protocol::Vless: node.uuid = "11111111-2222-4333-8444-555555555555"; break;
    case Protocol::Trojan: node.password = "trojan-pass"; break;
    case Protocol::Shadowsocks:
      node.cipher = "aes-128-gcm";
      node.password = "ss-pass";
      break;
    case Protocol::Socks5: break;
  }
  return node;
}

inline Settings settings(bool bypass_mainland) {
  return Settings{.socks_port = 10818,
                  .http_port = 10819,
                  .bypass_mainland = bypass_mainland,
                  .autostart = false,
                  .lang = "zh-CN"};
}

inline json::SortedValue parse(const char* text) { return json::SortedValue::parse(text); }

}  // namespace vantrel::testing_nodes
