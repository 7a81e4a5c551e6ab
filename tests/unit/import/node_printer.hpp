#pragma once
// Lets GoogleTest print a Node as its JSON record instead of raw bytes.

#include <ostream>

#include "records/node.hpp"

namespace vantrel {

inline void PrintTo(const Node& node, std::ostream* out) { *out << node_to_json(node); }

}  // namespace vantrel
