#pragma once
// YAML proxy-list documents: a mapping whose "proxies" key holds a list of
// server entries (type, server, port, name and per-type keys).

#include <string_view>

#include "import/sub_error.hpp"

namespace vantrel {

// The YAML path of parse_nodes(). The text must hold exactly one document;
// reader errors, a missing "proxies" and a list with no usable entry give
// SubError::Parse with the system's texts, and so does a list that yields
// more than kMaxNodesPerBody nodes (reading stops at the first node beyond).
// Unusable entries among usable ones are dropped silently. Never throws;
// memory follows the nodes made (the list is read one entry at a time),
// nesting is limited and aliases may stand for a bounded number of nodes
// only (beyond it: a reader error).
NodesOrSubError parse_yaml_proxies(std::string_view text);

}  // namespace vantrel
