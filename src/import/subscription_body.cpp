#include "import/subscription_body.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "import/base64.hpp"
#include "import/share_link.hpp"
#include "import/yaml_proxies.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vantrel {
namespace {

constexpr std::string_view kYamlMarker = "proxies:";
constexpr std::size_t kTypicalLinkBytes = 48;

// Calls `visit` with every line; a line's '\n' and a '\r' before it are removed.
template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    visit(line);
  }
}

bool is_yaml_proxy_list(std::string_view text) {
  if (text.starts_with(kYamlMarker)) return true;
  for (std::size_t pos = text.find('\n'); pos != std::string_view::npos;
       pos = text.find('\n', pos + 1)) {
    if (text.substr(pos + 1).starts_with(kYamlMarker)) return true;
  }
  return false;
}

// The nodes of the lines, or too_many_nodes() once they pass kMaxNodesPerBody
// (the lines after that are not read).
std::expected<std::vector<Node>, SubError> nodes_of_lines(std::string_view text) {
  UuidGenerator ids;
  std::vector<Node> nodes;
  // Room for one node per line, so a long body never moves its nodes while
  // growing; the estimate assumes lines of a link's typical length at least,
  // so a text of many blank or short lines cannot reserve far more than it
  // could fill (and a reserve left mostly unfilled is handed back below).
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  nodes.reserve(std::min({lines, text.size() / kTypicalLinkBytes + 1, kMaxNodesPerBody}));
  bool too_many = false;
  for_each_line(text, [&](std::string_view raw_line) {
    if (too_many) return;
    const std::string_view line = trim_unicode(raw_line);
    if (line.empty() || line.front() == '#') return;
    auto node = parse_share_link(line, ids);
    if (!node) return;
    if (nodes.size() == kMaxNodesPerBody) {
      too_many = true;
      return;
    }
    nodes.push_back(std::move(*node));
  });
  if (too_many) return std::unexpected(too_many_nodes());
  if (nodes.size() < nodes.capacity() / 2) nodes.shrink_to_fit();
  return nodes;
}

}  // namespace

SubError too_many_nodes() {
  return SubError::parse(format_text(texts::kSubTooManyNodes, kMaxNodesPerBody));
}

std::string SubError::text() const {
  switch (kind) {
    case Kind::Fetch: return format_text(texts::kSubFetchFailed, detail);
    case Kind::Parse: return format_text(texts::kSubParseFailed, detail);
    case Kind::Empty: return std::string(texts::kSubEmpty);
  }
  return std::string(texts::kSubEmpty);
}

NodesOrSubError parse_nodes(std::string_view text) {
  // Invalid UTF-8 is read as U+FFFD once here, so every node text is UTF-8.
  if (!is_valid_utf8(text)) return parse_nodes(decode_utf8_lossy(text));
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::unexpected(SubError::empty());

  const std::optional<std::string> decoded = decode_base64_either_padding(trimmed);

  auto try_candidate = [](std::string_view candidate) -> std::optional<NodesOrSubError> {
    if (is_yaml_proxy_list(candidate)) return parse_yaml_proxies(candidate);
    auto nodes = nodes_of_lines(candidate);
    if (nodes && nodes->empty()) return std::nullopt;
    return nodes;
  };
  if (decoded) {
    if (auto result = try_candidate(*decoded)) return std::move(*result);
  }
  if (auto result = try_candidate(trimmed)) return std::move(*result);
  return std::unexpected(SubError::empty());
}

}  // namespace vantrel
