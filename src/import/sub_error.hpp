#pragma once
// The error of the subscription and import parser and of the subscription
// refresh.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "records/node.hpp"

namespace vantrel {

struct SubError {
  enum class Kind {
    Fetch,  // network and HTTP failures of a refresh; `detail` is the client's text
    Parse,  // a YAML proxy list that cannot be used; `detail` says why
    Empty,  // nothing usable was found; no detail
  };

  Kind kind = Kind::Empty;
  std::string detail;

  static SubError fetch(std::string detail) { return {Kind::Fetch, std::move(detail)}; }
  static SubError parse(std::string detail) { return {Kind::Parse, std::move(detail)}; }
  static SubError empty() { return {Kind::Empty, {}}; }

  // texts::kSubFetchFailed, kSubParseFailed (with the detail) or kSubEmpty.
  std::string text() const;

  friend bool operator==(const SubError&, const SubError&) = default;
};

// At least one node, or the reason there is none.
using NodesOrSubError = std::expected<std::vector<Node>, SubError>;

// The most nodes one text may yield, far above any real subscription: a
// body that would yield more is refused as a whole (SubError::Parse with
// texts::kSubTooManyNodes), so that reading it stops there and what it costs
// in time and memory stays bounded whatever its size.
inline constexpr std::size_t kMaxNodesPerBody = 100'000;

// The error of a text that yields more than kMaxNodesPerBody nodes.
SubError too_many_nodes();

}  // namespace vantrel
