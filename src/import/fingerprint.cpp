// The duplicate key of the merge.
#include "import/detail/fingerprint.hpp"

#include <optional>
#include <string>
#include <utility>

#include "import/import_text.hpp"

namespace vantrel {
namespace detail {
namespace {

// Holds the fields a fingerprint leaves out, taken from the node for as long
// as it lives, and gives them back on destruction.
class IdentitySetAside {
 public:
  explicit IdentitySetAside(Node& node)
      : node_(node),
        id_(std::exchange(node.id, {})),
        name_(std::exchange(node.name, {})),
        latency_ms_(std::exchange(node.latency_ms, std::nullopt)),
        sub_id_(std::exchange(node.sub_id, std::nullopt)),
        remark_(std::exchange(node.remark, std::nullopt)),
        via_(std::exchange(node.via, std::nullopt)) {}
  IdentitySetAside(const IdentitySetAside&) = delete;
  IdentitySetAside& operator=(const IdentitySetAside&) = delete;
  ~IdentitySetAside() {
    node_.id = std::move(id_);
    node_.name = std::move(name_);
    node_.latency_ms = latency_ms_;
    node_.sub_id = std::move(sub_id_);
    node_.remark = std::move(remark_);
    node_.via = std::move(via_);
  }

 private:
  Node& node_;
  std::string id_;
  std::string name_;
  std::optional<std::uint64_t> latency_ms_;
  std::optional<std::string> sub_id_;
  std::optional<std::string> remark_;
  std::optional<std::string> via_;
};

}  // namespace

void append_fingerprint(Node& node, std::string& out) {
  const IdentitySetAside set_aside(node);
  serialize_node(node, out);
}

}  // namespace detail

std::string node_fingerprint(const Node& node) {
  Node key = clone_node(node);
  std::string out;
  out.reserve(512);
  detail::append_fingerprint(key, out);
  return out;
}

}  // namespace vantrel
