#pragma once
// The rules the node commands share with other command areas: the list
// answer, the insertion of a new node and the check of a proposed upstream.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/node.hpp"
#include "util/result.hpp"

namespace vantrel::commands {

// "[" + the compact object of each node, separated by "," + "]"; "[]" for
// none (the answer of node_list and latency_test_all).
std::string nodes_to_json(const std::vector<Node>& nodes);

// Gives an empty id a fresh version-4 UUID, appends a copy of the node to
// `list` (which the caller holds locked) and returns the node.
Node insert_node(std::vector<Node>& list, Node node);

// Whether `via` may become the upstream of the node `edited_id` ("" for a
// node without an id yet). Absent or empty: ok. Then, in this order: the node
// itself (texts::kViaSelf), no node with that id (texts::kViaMissing), and a
// walk up the `via` links that comes back to `edited_id` or meets a node
// twice (texts::kViaLoop). A link to a missing node further up ends the walk
// without error; connecting reports it. Reads only `list`.
Result<void> validate_via(const std::vector<Node>& list, std::string_view edited_id,
                          const std::optional<std::string>& via);

}  // namespace vantrel::commands
