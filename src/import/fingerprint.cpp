// The duplicate key of the merge.
#include <string>

#include "import/import_text.hpp"

namespace vantrel {

std::string node_fingerprint(const Node& node) {
  Node key = clone_node(node);
  key.id.clear();
  key.name.clear();
  key.latency_ms.reset();
  key.sub_id.reset();
  key.remark.reset();
  key.via.reset();
  std::string out;
  out.reserve(512);
  serialize_node(key, out);
  return out;
}

}  // namespace vantrel
