#pragma once
// One node as an engine outbound object, with its transport and TLS part.

#include <expected>
#include <string>
#include <utility>

#include "json/value.hpp"
#include "records/node.hpp"

namespace vantrel {

// The error of the engine-configuration builders. The builders return the
// variant; `xray_config_error_text` gives the user-facing text.
struct XrayConfigError {
  enum class Kind { MissingField, UnsupportedNetwork };

  Kind kind = Kind::MissingField;
  // For MissingField: "uuid", "password", "cipher", or texts::kChainNodeItem
  // for an empty chain. Empty for UnsupportedNetwork.
  std::string field;

  static XrayConfigError missing_field(std::string name) {
    return {Kind::MissingField, std::move(name)};
  }
  static XrayConfigError unsupported_network() { return {Kind::UnsupportedNetwork, {}}; }

  friend bool operator==(const XrayConfigError&, const XrayConfigError&) = default;
};

// texts::kMissingAccountField with the field name, or texts::kUnsupportedNetwork.
std::string xray_config_error_text(const XrayConfigError& error);

template <typename T>
using XrayConfigResult = std::expected<T, XrayConfigError>;

// The outbound object of `node`, tagged "proxy". Fails with MissingField when
// the protocol's required field is absent (vmess/vless: "uuid", trojan:
// "password", shadowsocks: "cipher" then "password"); an empty text passes.
// Never fails for socks5. Pure.
XrayConfigResult<json::SortedValue> build_outbound(const Node& node);

// The `streamSettings` object of a vmess, vless or trojan node: network,
// security ("reality" over "tls" over "none"), the REALITY or TLS settings,
// and the transport member the network calls for. Pure; cannot fail.
json::SortedValue build_stream_settings(const Node& node);

}  // namespace vantrel
