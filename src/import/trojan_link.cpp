#include <string>

#include "import/detail/scheme_links.hpp"
#include "import/new_node.hpp"
#include "util/format.hpp"

namespace vantrel::detail {

std::optional<Node> parse_trojan_link(std::string_view rest, UuidGenerator& ids) {
  const std::string_view main = rest.substr(0, rest.find('#'));
  if (main.find('@') == std::string_view::npos) return std::nullopt;
  Node node = new_node({}, Protocol::Trojan, {}, 0, ids);
  // The password is taken as written: not percent-decoded, not trimmed.
  node.password = std::string(rest.substr(0, rest.find('@')));
  // Trojan runs over TLS; only "security=none" turns it off.
  node.tls = true;
  auto parsed = parse_uri_link(std::move(node), rest);
  if (!parsed) return std::nullopt;
  if (parsed->name.empty()) {
    parsed->name = format_text("trojan-{}:{}", parsed->address, parsed->port);
  }
  return parsed;
}

}  // namespace vantrel::detail
