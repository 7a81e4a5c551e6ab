/*
 * Turns a Node into the text of a share link, choosing the writer by the node's protocol. The
 * URI-style writers assemble scheme, userinfo, host, port, query and fragment by appending
 * strings, while the vmess writer builds a JSON object and base64-encodes the whole of it.
 * Escaping happens at the point where a value is appended, so callers pass raw values. Nothing is
 * shared between calls.
 */
#include "link_writer.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::testing {
namespace {

// A colon marks an IPv6 literal, which needs brackets so that its own colons are not read as the
// port separator: ::1 with port 443 becomes [::1]:443.
std::string host_text(const std::string& address) {
  if (address.find(':') != std::string::npos) return "[" + address + "]";
  return address;
}

// The separator depends on whether the query is still empty, so it must start empty. Only the
// value is escaped; keys must already be URL-safe.
void add_query(std::string& query, std::string_view key, std::string_view value) {
  query.append(query.empty() ? "?" : "&");
  query.append(key).append("=").append(percent_encode(value));
}

// Presence decides, not content: a set but empty string still writes "key=".
void add_optional_query(std::string& query, std::string_view key,
                        const std::optional<std::string>& value) {
  if (value) add_query(query, key, *value);
}

// The comma stays plain in the vmess JSON, but add_query escapes it: h2 and http/1.1 end up as
// h2%2Chttp%2F1.1 in a URI link.
std::string join_alpn(const std::vector<std::string>& alpn) {
  std::string joined;
  for (std::size_t i = 0; i < alpn.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(alpn[i]);
  }
  return joined;
}

}  // namespace

std::string encode_base64(std::string_view bytes, Base64Form form) {
  const bool url_safe = form == Base64Form::UrlSafePadded || form == Base64Form::UrlSafeUnpadded;
  const bool padded = form == Base64Form::StandardPadded || form == Base64Form::UrlSafePadded;
  const char* alphabet = url_safe
                             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The unsigned casts stop a byte of 0x80 or more from being sign-extended over its neighbours'
    // bits.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  // One leftover byte gives two characters and two leave three, with missing low bits as zero. The
  // single byte "f" (0x66) gives indexes 25 and 32, so "Zg", or "Zg==" when padded.
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (padded) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Where char is signed, a UTF-8 byte would otherwise give a negative index into kHex. Byte
    // 0xE9 becomes %E9.
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::string write_uri_link(const Node& node) {
  const bool trojan = node.protocol == Protocol::Trojan;
  std::string link = trojan ? "trojan://" : "vless://";
  link.append(trojan ? node.password.value_or("") : node.uuid.value_or(""));
  link.append("@").append(host_text(node.address)).append(":").append(std::to_string(node.port));
  std::string query;
  add_query(query, "type", network_text(node.network));
  // Reality wins when tls is set as well. With neither, trojan states "none" and vless leaves the
  // key out.
  if (node.reality) {
    add_query(query, "security", "reality");
  } else if (node.tls) {
    add_query(query, "security", "tls");
  } else if (trojan) {
    add_query(query, "security", "none");
  }
  add_optional_query(query, "sni", node.sni);
  add_optional_query(query, "fp", node.fingerprint);
  add_optional_query(query, "pbk", node.public_key);
  add_optional_query(query, "sid", node.short_id);
  add_optional_query(query, "spx", node.spider_x);
  add_optional_query(query, "flow", node.flow);
  add_optional_query(query, "host", node.host);
  add_optional_query(query, "path", node.path);
  if (!node.alpn.empty()) add_query(query, "alpn", join_alpn(node.alpn));
  return link + query + "#" + percent_encode(node.name);
}

std::string write_vmess_link(const Node& node, Base64Form form) {
  // The ordered variant keeps insertion order, so equal nodes give identical base64. dump() throws
  // if a string is not valid UTF-8.
  nlohmann::ordered_json object;
  object["v"] = "2";
  object["ps"] = node.name;
  object["add"] = node.address;
  object["port"] = std::to_string(node.port);
  if (node.uuid) object["id"] = *node.uuid;
  object["aid"] = "0";
  if (node.security) object["scy"] = *node.security;
  object["net"] = network_text(node.network);
  object["type"] = "none";
  if (node.host) object["host"] = *node.host;
  if (node.path) object["path"] = *node.path;
  object["tls"] = node.tls ? "tls" : "";
  if (node.sni) object["sni"] = *node.sni;
  if (!node.alpn.empty()) object["alpn"] = join_alpn(node.alpn);
  return "vmess://" + encode_base64(object.dump(), form);
}

std::string write_ss_link(const Node& node) {
  const std::string userinfo = node.cipher.value_or("") + ":" + node.password.value_or("");
  return "ss://" + encode_base64(userinfo, Base64Form::UrlSafeUnpadded) + "@" +
         host_text(node.address) + ":" + std::to_string(node.port) + "#" + percent_encode(node.name);
}

std::string write_socks_link(const Node& node) {
  std::string link = "socks5://";
  // Either credential alone still writes the colon, so username "u" without a password gives
  // "u:@".
  if (node.username || node.password) {
    link.append(percent_encode(node.username.value_or(""))).append(":");
    link.append(percent_encode(node.password.value_or(""))).append("@");
  }
  return link + host_text(node.address) + ":" + std::to_string(node.port) + "#" +
         percent_encode(node.name);
}

std::string write_share_link(const Node& node) {
  switch (node.protocol) {
    case Protocol::Vmess: return write_vmess_link(node);
    case Protocol::Vless:
    case Protocol::Trojan: return write_uri_link(node);
    case Protocol::Shadowsocks: return write_ss_link(node);
    case Protocol::Socks5: return write_socks_link(node);
  }
  // Reached only by a protocol value outside the cases above, and gives an empty string.
  return {};
}

}  // namespace vantrel::testing
