#pragma once
// Share links: one line of text describing one proxy server.
//
// Schemes, compared byte for byte and case-sensitively: "vmess://",
// "vless://", "trojan://", "ss://", "socks5://" and "socks://" (both socks
// schemes give Protocol::Socks5). One "https://" or "http://" in front of a
// scheme is dropped. A line of any other scheme, or one that breaks the
// grammar of its scheme, gives nothing; the grammar reports no reasons.
// Every node made here comes from new_node(), so it has a fresh id and no
// sub_id, remark, via or latency.

#include <optional>
#include <string_view>

#include "records/node.hpp"
#include "util/uuid.hpp"

namespace vantrel {

// `line` is already trimmed, non-empty and not a '#' comment. Bytes that are
// not UTF-8 are read as U+FFFD.
std::optional<Node> parse_share_link(std::string_view line);
// The same with the node's id taken from `ids` (a body of many links).
std::optional<Node> parse_share_link(std::string_view line, UuidGenerator& ids);

}  // namespace vantrel
