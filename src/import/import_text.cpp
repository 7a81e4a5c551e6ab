#include "import/import_text.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "import/subscription_body.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vantrel {

json::Value import_result_to_value(const ImportResult& result) {
  json::Value value = json::Value::object();
  value["count"] = result.count;
  value["skipped"] = result.skipped;
  value["names"] = result.names;
  value["source"] = result.source;
  return value;
}

MergeCount merge_nodes(std::vector<Node>& list, std::vector<Node> batch) {
  std::unordered_set<std::string> seen;
  seen.reserve(list.size() + batch.size());
  for (const Node& node : list) seen.insert(node_fingerprint(node));
  list.reserve(list.size() + batch.size());
  MergeCount count;
  for (Node& node : batch) {
    if (!seen.insert(node_fingerprint(node)).second) {
      ++count.skipped;
      continue;
    }
    if (node.id.empty()) node.id = new_uuid_v4();
    list.push_back(std::move(node));
    ++count.added;
  }
  return count;
}

Result<std::vector<Node>> import_nodes_from_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail(std::string(texts::kImportTextEmpty));
  auto nodes = parse_nodes(trimmed);
  if (nodes) return std::move(*nodes);
  if (nodes.error().kind == SubError::Kind::Empty) {
    return fail(std::string(texts::kImportNothingRecognised));
  }
  return fail(nodes.error().text());
}

Result<ImportResult> merge_imported_nodes(AppState& state, std::vector<Node> batch,
                                          std::string_view source) {
  if (batch.empty()) return fail(std::string(texts::kImportEmptyBatch));
  ImportResult result;
  result.source = std::string(source);
  const std::size_t listed = std::min(kImportResultNames, batch.size());
  for (std::size_t i = 0; i < listed; ++i) result.names.push_back(batch[i].name);

  MergeCount count;
  {
    auto nodes = state.nodes->lock();
    count = merge_nodes(*nodes, std::move(batch));
  }
  if (count.added == 0) return fail(format_text(texts::kImportAllDuplicates, count.skipped));
  if (auto saved = save_nodes(state); !saved) return std::unexpected(saved.error());
  result.count = count.added;
  result.skipped = count.skipped;
  return result;
}

Result<ImportResult> node_import_text(AppState& state, std::string_view text) {
  auto batch = import_nodes_from_text(text);
  if (!batch) return std::unexpected(batch.error());
  return merge_imported_nodes(state, std::move(*batch), kSourceText);
}

}  // namespace vantrel
