#pragma once
// The fingerprint writer behind node_fingerprint(), for the merge, which
// takes the fingerprint of every node it sees.

#include <string>

#include "records/node.hpp"

namespace vantrel::detail {

// Appends node_fingerprint(node) to `out` without copying the node: the
// fields the fingerprint leaves out are moved aside while the record is
// written and moved back before this returns (also when writing throws), so
// the node ends as it began.
void append_fingerprint(Node& node, std::string& out);

}  // namespace vantrel::detail
