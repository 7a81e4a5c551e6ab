#pragma once
// Resolution of a node's upstream chain (`via` links).

#include <string>
#include <string_view>
#include <vector>

#include "records/node.hpp"
#include "util/result.hpp"

namespace vantrel {

// Follows `via` links from the node with `selected_id` through `nodes` and
// returns copies of the nodes reached, most upstream first, the selected node
// last. An absent or empty `via` ends the chain; ids and `via` texts compare
// byte for byte and the first node in list order wins for a repeated id.
// Fails with texts::kChainLoop when an id is reached twice (checked before
// each lookup) and texts::kChainNodeDeleted when an id matches no node.
// Pure: reads only the list it is given.
Result<std::vector<Node>> resolve_chain(const std::vector<Node>& nodes,
                                        std::string_view selected_id);

// The `name` of every chain element in chain order (entry hop first).
std::vector<std::string> chain_node_names(const std::vector<Node>& chain);

}  // namespace vantrel
