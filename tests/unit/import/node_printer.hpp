#pragma once
// Lets GoogleTest print a Node as its JSON record instead of raw bytes; and
// the oracle of the duplicate fingerprint.

#include <ostream>
#include <string>

#include "records/node.hpp"

namespace vantrel {

inline void PrintTo(const Node& node, std::ostream* out) { *out << node_to_json(node); }

// The record writer's compact JSON of `node` with the identity fields set
// aside: what node_fingerprint must give, byte for byte.
inline std::string fingerprint_by_record_writer(Node node) {
  node.id.clear();
  node.name.clear();
  node.latency_ms.reset();
  node.sub_id.reset();
  node.remark.reset();
  node.via.reset();
  return node_to_json(node);
}

}  // namespace vantrel
