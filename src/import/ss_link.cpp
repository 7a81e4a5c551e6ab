// ss:// links in the SIP002 form "ss://userinfo@host:port[/][?plugin][#name]",
// where userinfo is base64 of "method:password" or the percent-encoded pair,
// and in the older form "ss://base64(method:password@host:port)[#name]". The
// name is percent-decoded, as publishers encode it for every scheme.
#include <string>

#include "import/base64.hpp"
#include "import/detail/scheme_links.hpp"
#include "import/host_port.hpp"
#include "import/new_node.hpp"
#include "import/percent.hpp"
#include "util/format.hpp"

namespace vantrel::detail {
namespace {

struct Credentials {
  std::string cipher;
  std::string password;
};

std::optional<Credentials> split_credentials(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return Credentials{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

std::optional<Credentials> sip002_credentials(std::string_view userinfo) {
  const std::size_t colon = userinfo.find(':');
  if (colon != std::string_view::npos) {
    return Credentials{percent_decode(userinfo.substr(0, colon)),
                       percent_decode(userinfo.substr(colon + 1))};
  }
  // Some encoders percent-encode the base64 padding; the alphabet has no '%'.
  const auto decoded = decode_base64_any_alphabet(percent_decode(userinfo));
  if (!decoded) return std::nullopt;
  return split_credentials(*decoded);
}

}  // namespace

std::optional<Node> parse_ss_link(std::string_view rest, UuidGenerator& ids) {
  const std::size_t hash = rest.find('#');
  std::string main(rest.substr(0, hash));
  const std::string_view fragment =
      hash == std::string_view::npos ? std::string_view() : rest.substr(hash + 1);

  bool whole_base64 = false;
  if (main.find('@') == std::string::npos) {
    if (auto decoded = decode_base64_either_padding(main)) {
      main = std::move(*decoded);
      whole_base64 = true;
    }
  }
  // In the older form the password is raw text and may hold '@' or '?'; the
  // host never does, so the last '@' ends it and only the host part can carry
  // a query. SIP002 userinfo is encoded and holds neither.
  const std::string_view link =
      whole_base64 ? std::string_view(main) : std::string_view(main).substr(0, main.find('?'));
  const std::size_t at = whole_base64 ? link.rfind('@') : link.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view host_part = link.substr(at + 1);
  auto host_port = parse_host_port(strip_path_slash(host_part.substr(0, host_part.find('?'))));
  if (!host_port) return std::nullopt;
  const std::string_view userinfo = link.substr(0, at);
  auto credentials = whole_base64 ? split_credentials(userinfo) : sip002_credentials(userinfo);
  if (!credentials) return std::nullopt;

  std::string name = fragment.empty() ? format_text("ss-{}:{}", host_port->host, host_port->port)
                                      : percent_decode(fragment);
  Node node = new_node(std::move(name), Protocol::Shadowsocks, std::move(host_port->host),
                       host_port->port, ids);
  node.cipher = std::move(credentials->cipher);
  node.password = std::move(credentials->password);
  return node;
}

}  // namespace vantrel::detail
