#pragma once
// Percent-decoding and the query and list helpers of share links.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/node.hpp"

namespace vantrel {

// Replaces each '%' followed by two hex digits with the byte they give; any
// other '%' stays. '+' stays '+'. The bytes are read as UTF-8, each invalid
// sequence replaced by U+FFFD.
std::string percent_decode(std::string_view text);

struct QueryPair {
  std::string key;
  std::string value;

  friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

// The pairs of a query text in order: split at every '&', empty pieces
// skipped, each piece split at its first '=' (none: the value is empty), key
// and value percent-decoded.
class QueryPairs {
 public:
  explicit QueryPairs(std::string_view query) : rest_(query) {}
  // The next pair, or nothing at the end.
  std::optional<QueryPair> next_query_pair();

 private:
  std::string_view rest_;
};

// Split at every ',' with pieces untrimmed and empty pieces kept: "" gives
// one empty text.
std::vector<std::string> split_comma_list(std::string_view text);

// "ws"/"websocket" -> ws, "grpc"/"gun" -> grpc, anything else (any case
// difference included) -> tcp.
Network network_from_alias(std::string_view text);

}  // namespace vantrel
