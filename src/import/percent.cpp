/*
 * Turns percent-encoded text, query strings and comma lists into plain strings, and maps short
 * names to a Network value. QueryPairs cuts the raw text at '&' and '=' first and passes the parts
 * to percent_decode afterwards, so an encoded %26 or %3D lands inside a key or value and never
 * splits it. The object keeps a view, so the query text must outlive it.
 */
#include "import/percent.hpp"

#include "util/text.hpp"

namespace vantrel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return decode_utf8_lossy(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound leaves room for two digits: "%41" has i + 2 = 2 below size 3 and gives 'A', while
    // a cut-off "%4" is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return decode_utf8_lossy(bytes);
}

std::optional<QueryPair> QueryPairs::next_query_pair() {
  while (!rest_.empty()) {
    const std::size_t amp = rest_.find('&');
    const std::string_view piece = rest_.substr(0, amp);
    rest_ = amp == std::string_view::npos ? std::string_view() : rest_.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return QueryPair{percent_decode(piece), {}};
    return QueryPair{percent_decode(piece.substr(0, eq)), percent_decode(piece.substr(eq + 1))};
  }
  return std::nullopt;
}

std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> pieces;
  while (true) {
    const std::size_t comma = text.find(',');
    pieces.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return pieces;
}

Network network_from_alias(std::string_view text) {
  if (text == "ws" || text == "websocket") return Network::Ws;
  if (text == "grpc" || text == "gun") return Network::Grpc;
  return Network::Tcp;
}

}  // namespace vantrel
