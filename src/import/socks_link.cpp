// socks5:// and socks:// links: "host:port:user:password", or
// "[userinfo@]host:port" where the whole or the userinfo may be base64 and the
// userinfo percent-encoded. The name is percent-decoded like the other schemes'.
#include <string>
#include <vector>

#include "import/base64.hpp"
#include "import/detail/scheme_links.hpp"
#include "import/host_port.hpp"
#include "import/new_node.hpp"
#include "import/percent.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel::detail {
namespace {

// Both link forms end in this type. An absent user or password is nullopt, never an empty string,
// because unless_empty fills those fields.
struct SocksParts {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

std::optional<std::string> unless_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// "host:port:user:password", exactly four pieces.
std::optional<SocksParts> colon_form(std::string_view main) {
  std::vector<std::string_view> pieces;
  while (true) {
    const std::size_t colon = main.find(':');
    // On the last piece `colon` is npos, and substr then takes all that is left. "h:1080:u:" still
    // makes four pieces, the last one empty, so the password stays unset.
    pieces.push_back(main.substr(0, colon));
    if (colon == std::string_view::npos) break;
    main.remove_prefix(colon + 1);
  }
  // A password with a colon makes a fifth piece and is refused here; the caller then tries
  // at_form.
  if (pieces.size() != 4) return std::nullopt;
  const std::string_view host = trim_unicode(pieces[0]);
  if (host.empty()) return std::nullopt;
  const auto port = parse_port(trim_unicode(pieces[1]));
  if (!port) return std::nullopt;
  return SocksParts{std::string(host), *port, unless_empty(pieces[2]), unless_empty(pieces[3])};
}

std::optional<SocksParts> at_form(std::string_view main_text) {
  std::string main(main_text);
  // '@' is not a base64 symbol, so a text holding one is never decoded as a whole. If decoding
  // gives nothing, the text is read as it stands.
  if (main.find('@') == std::string::npos) {
    if (auto decoded = decode_base64_either_padding(main)) main = std::move(*decoded);
  }
  // The last '@' ends the userinfo, so "u:p@q@h:1080" splits into "u:p@q" and "h:1080".
  const std::size_t at = main.rfind('@');
  const std::string_view host_port_text =
      at == std::string::npos ? std::string_view(main) : std::string_view(main).substr(at + 1);
  auto host_port = parse_host_port(host_port_text);
  if (!host_port) return std::nullopt;
  SocksParts parts{std::move(host_port->host), host_port->port, std::nullopt, std::nullopt};
  if (at == std::string::npos) return parts;

  // Percent-decoding comes first so that escaped base64 padding is restored: "dXM6cA%3D%3D"
  // becomes "dXM6cA==", then "us:p".
  std::string userinfo = percent_decode(std::string_view(main).substr(0, at));
  if (userinfo.find(':') == std::string::npos) {
    if (auto decoded = decode_base64_either_padding(userinfo)) userinfo = std::move(*decoded);
  }
  // Only the first colon separates, so "u:p:q" gives user "u" and password "p:q". Without a colon
  // the whole is the user name.
  const std::size_t colon = userinfo.find(':');
  if (colon == std::string::npos) {
    parts.username = unless_empty(userinfo);
  } else {
    parts.username = unless_empty(std::string_view(userinfo).substr(0, colon));
    parts.password = unless_empty(std::string_view(userinfo).substr(colon + 1));
  }
  return parts;
}

}  // namespace

std::optional<Node> parse_socks_link(std::string_view rest, UuidGenerator& ids) {
  // The name is cut off before the search for '?', so a question mark inside the name does not
  // shorten it.
  const std::size_t hash = rest.find('#');
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);
  std::string_view main = rest.substr(0, hash);
  main = trim_unicode(main.substr(0, main.find('?')));

  std::optional<SocksParts> parts;
  if (main.find('@') == std::string_view::npos) parts = colon_form(main);
  // This also catches what colon_form refused, such as a plain "host:port" or a link that is
  // base64 as a whole.
  if (!parts) parts = at_form(main);
  if (!parts) return std::nullopt;

  // The default name must be built before the host is moved into the node below. A bare '#' counts
  // as no name, so "h:1080#" is called "socks5-h:1080".
  std::string name = fragment.empty() ? format_text("socks5-{}:{}", parts->host, parts->port)
                                      : percent_decode(fragment);
  Node node = new_node(std::move(name), Protocol::Socks5, std::move(parts->host), parts->port, ids);
  node.username = std::move(parts->username);
  node.password = std::move(parts->password);
  return node;
}

}  // namespace vantrel::detail
