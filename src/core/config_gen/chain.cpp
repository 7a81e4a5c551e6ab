/*
 * Walks from the selected node to its farthest upstream hop, copying nodes on the way, and hands
 * the copies on in dialling order.
 */
#include "core/config_gen/chain.hpp"

#include <algorithm>
#include <ranges>
#include <unordered_set>

#include "texts.hpp"

namespace vantrel {

Result<std::vector<Node>> resolve_chain(const std::vector<Node>& nodes,
                                        std::string_view selected_id) {
  std::unordered_set<std::string_view> visited;
  std::vector<Node> chain;
  std::string_view current = selected_id;
  while (true) {
    // Noting the id before the lookup bounds the walk: for A via B via A, the second A fails here
    // instead of circling forever.
    if (!visited.insert(current).second) return fail(std::string(texts::kChainLoop));
    const auto found =
        std::ranges::find_if(nodes, [&](const Node& node) { return node.id == current; });
    if (found == nodes.end()) return fail(std::string(texts::kChainNodeDeleted));
    chain.push_back(clone_node(*found));
    if (!found->via || found->via->empty()) break;
    // Points into `nodes`, which outlives the loop, so `visited` stays valid.
    current = *found->via;
  }
  // The walk collected the selected node first, while callers expect the entry hop first.
  std::ranges::reverse(chain);
  return chain;
}

std::vector<std::string> chain_node_names(const std::vector<Node>& chain) {
  std::vector<std::string> names;
  names.reserve(chain.size());
  for (const Node& node : chain) names.push_back(node.name);
  return names;
}

}  // namespace vantrel
