#pragma once
// The per-scheme paths of parse_share_link(). Each takes the text after its
// scheme and gives the node or nothing; the node's id comes from `ids`.

#include <optional>
#include <string_view>

#include "records/node.hpp"
#include "util/uuid.hpp"

namespace vantrel::detail {

std::optional<Node> parse_vmess_link(std::string_view rest, UuidGenerator& ids);
std::optional<Node> parse_vless_link(std::string_view rest, UuidGenerator& ids);
std::optional<Node> parse_trojan_link(std::string_view rest, UuidGenerator& ids);
std::optional<Node> parse_ss_link(std::string_view rest, UuidGenerator& ids);
// "socks5://" and "socks://" alike.
std::optional<Node> parse_socks_link(std::string_view rest, UuidGenerator& ids);

// The URI part shared by vless and trojan: "userinfo@host:port[/][?query][#name]".
// Fills name (percent-decoded fragment, when non-empty), address, port and the
// query keys into `node`; nothing when there is no '@' before '#' or the host
// and port are invalid.
std::optional<Node> parse_uri_link(Node node, std::string_view text);

// The host-and-port text of a URI with one '/' before the query or fragment
// allowed ("host:443/?type=ws").
std::string_view strip_path_slash(std::string_view host_port);

}  // namespace vantrel::detail
