#include "import/import_text.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <string_view>
#include <utility>

#include "import/detail/fingerprint.hpp"
#include "import/subscription_body.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"
#include "util/uuid.hpp"

namespace vantrel {
namespace {

// Node indexes keyed by fingerprint hash: open addressing with linear probing,
// sized once for the whole merge (at most half full), so it never rehashes
// and allocates once.
class FingerprintIndex {
 public:
  explicit FingerprintIndex(std::size_t entries)
      : slots_(std::bit_ceil(std::max<std::size_t>(2 * entries, 16)), Slot{}),
        mask_(slots_.size() - 1) {}

  void add(std::size_t hash, std::size_t index) {
    std::size_t at = hash & mask_;
    while (slots_[at].index != kEmpty) at = (at + 1) & mask_;
    slots_[at] = Slot{.hash = hash, .index = index};
  }

  // True when `matches` holds for the index of some entry with this hash.
  template <typename Matches>
  bool any_of(std::size_t hash, Matches&& matches) const {
    for (std::size_t at = hash & mask_; slots_[at].index != kEmpty; at = (at + 1) & mask_) {
      if (slots_[at].hash == hash && matches(slots_[at].index)) return true;
    }
    return false;
  }

 private:
  static constexpr std::size_t kEmpty = std::numeric_limits<std::size_t>::max();
  struct Slot {
    std::size_t hash = 0;
    std::size_t index = kEmpty;
  };

  std::vector<Slot> slots_;
  std::size_t mask_;
};

}  // namespace

json::Value import_result_to_value(const ImportResult& result) {
  json::Value value = json::Value::object();
  value["count"] = result.count;
  value["skipped"] = result.skipped;
  value["names"] = result.names;
  value["source"] = result.source;
  return value;
}

MergeCount merge_nodes(std::vector<Node>& list, std::vector<Node> batch) {
  // The fingerprints seen are kept as hashes with the index of the node that
  // has them, not as texts (a list of 100,000 nodes would hold ~50 MB of
  // them); a hash match is confirmed on the full texts, so a collision never
  // skips a node. Fingerprints are written into two reused buffers straight
  // from the nodes (append_fingerprint puts every field back, so list nodes
  // end unchanged).
  const std::hash<std::string_view> hash;
  std::string fingerprint;
  std::string seen_fingerprint;
  const auto fingerprint_into = [](Node& node, std::string& out) -> const std::string& {
    out.clear();
    detail::append_fingerprint(node, out);
    return out;
  };
  FingerprintIndex seen(list.size() + batch.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    seen.add(hash(fingerprint_into(list[i], fingerprint)), i);
  }
  // The nodes to add are gathered in order at the front of the batch; index
  // list.size() + k in `seen` is the k-th of them.
  std::size_t kept = 0;
  const auto seen_node = [&](std::size_t index) -> Node& {
    return index < list.size() ? list[index] : batch[index - list.size()];
  };
  UuidGenerator ids;
  MergeCount count;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const std::size_t key = hash(fingerprint_into(batch[i], fingerprint));
    if (seen.any_of(key, [&](std::size_t index) {
          return fingerprint_into(seen_node(index), seen_fingerprint) == fingerprint;
        })) {
      ++count.skipped;
      continue;
    }
    if (batch[i].id.empty()) batch[i].id = ids.next();
    if (kept != i) batch[kept] = std::move(batch[i]);
    seen.add(key, list.size() + kept);
    ++kept;
    ++count.added;
  }
  batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(kept), batch.end());
  // When the batch's own buffer has room for the whole list, the list moves
  // in front of the added nodes there: a large import then never holds a
  // second buffer of its size.
  if (batch.capacity() >= list.size() + batch.size()) {
    batch.insert(batch.begin(), std::make_move_iterator(list.begin()),
                 std::make_move_iterator(list.end()));
    list = std::move(batch);
  } else {
    list.reserve(list.size() + batch.size());
    list.insert(list.end(), std::make_move_iterator(batch.begin()),
                std::make_move_iterator(batch.end()));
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
