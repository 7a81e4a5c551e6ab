/*
 * Turns the rest of a vless link into a node: the user id is cut off here, parse_uri_link reads
 * the other parts, and a nameless result is named after its address and port.
 */
#include <string>

#include "import/detail/scheme_links.hpp"
#include "import/new_node.hpp"
#include "util/format.hpp"

namespace vantrel::detail {

std::optional<Node> parse_vless_link(std::string_view rest, UuidGenerator& ids) {
  const std::string_view main = rest.substr(0, rest.find('#'));
  // An '@' after the first '#' belongs to the name, so "h:1#a@b" is rejected for having no user
  // id.
  if (main.find('@') == std::string_view::npos) return std::nullopt;
  Node node = new_node({}, Protocol::Vless, {}, 0, ids);
  // The user id is taken as written: not percent-decoded, not trimmed.
  node.uuid = std::string(rest.substr(0, rest.find('@')));
  auto parsed = parse_uri_link(std::move(node), rest);
  if (!parsed) return std::nullopt;
  if (parsed->name.empty())
    parsed->name = format_text("vless-{}:{}", parsed->address, parsed->port);
  return parsed;
}

}  // namespace vantrel::detail
