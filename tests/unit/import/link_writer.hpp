#pragma once
// Test helper: writes share links and base64 the way published encoders do,
// so tests can state nodes and check that parsing gives them back.

#include <string>
#include <string_view>

#include "records/node.hpp"

namespace vantrel::testing {

enum class Base64Form { StandardPadded, StandardUnpadded, UrlSafePadded, UrlSafeUnpadded };

std::string encode_base64(std::string_view bytes, Base64Form form = Base64Form::StandardPadded);

// Every byte outside A-Z a-z 0-9 - . _ ~ as %XX.
std::string percent_encode(std::string_view text);

// vless:// or trojan:// with every set field as a query key and the name as a
// percent-encoded fragment.
std::string write_uri_link(const Node& node);
// vmess:// with the fields in the JSON payload (port as a string).
std::string write_vmess_link(const Node& node, Base64Form form = Base64Form::StandardPadded);
// ss:// in the SIP002 form with a URL-safe base64 userinfo.
std::string write_ss_link(const Node& node);
// socks5:// with a percent-encoded userinfo.
std::string write_socks_link(const Node& node);

// The writer that fits the node's protocol.
std::string write_share_link(const Node& node);

}  // namespace vantrel::testing
