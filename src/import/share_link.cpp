#include "import/share_link.hpp"

#include <array>

#include "import/detail/scheme_links.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

using SchemeParser = std::optional<Node> (*)(std::string_view, UuidGenerator&);

struct Scheme {
  std::string_view prefix;
  SchemeParser parse;
};

constexpr std::array<Scheme, 6> kSchemes{{
    {"vmess://", detail::parse_vmess_link},
    {"vless://", detail::parse_vless_link},
    {"trojan://", detail::parse_trojan_link},
    {"ss://", detail::parse_ss_link},
    {"socks5://", detail::parse_socks_link},
    {"socks://", detail::parse_socks_link},
}};

const Scheme* scheme_of(std::string_view text) {
  for (const Scheme& scheme : kSchemes) {
    if (text.starts_with(scheme.prefix)) return &scheme;
  }
  return nullptr;
}

// Drops one "https://" or "http://" that stands directly before a scheme.
std::string_view drop_web_prefix(std::string_view line) {
  for (std::string_view web : {std::string_view("https://"), std::string_view("http://")}) {
    if (line.starts_with(web) && scheme_of(line.substr(web.size())) != nullptr) {
      return line.substr(web.size());
    }
  }
  return line;
}

}  // namespace

std::optional<Node> parse_share_link(std::string_view line) {
  UuidGenerator ids;
  return parse_share_link(line, ids);
}

std::optional<Node> parse_share_link(std::string_view line, UuidGenerator& ids) {
  // Node texts are UTF-8 (their JSON records could not hold anything else),
  // so bytes that are not are read as U+FFFD before the grammar sees them.
  if (!is_valid_utf8(line)) return parse_share_link(decode_utf8_lossy(line), ids);
  const std::string_view link = drop_web_prefix(line);
  const Scheme* scheme = scheme_of(link);
  if (scheme == nullptr) return std::nullopt;
  return scheme->parse(link.substr(scheme->prefix.size()), ids);
}

}  // namespace vantrel
