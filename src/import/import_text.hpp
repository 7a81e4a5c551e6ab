#pragma once
// The one road of every import: text -> batch of nodes -> merge into the node
// list without duplicates -> save nodes.json -> ImportResult.
//
// Duplicates are recognised by node_fingerprint() alone, in import and
// subscription refresh alike.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "records/node.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

// Source labels of ImportResult.
inline constexpr std::string_view kSourceText = "text";
inline constexpr std::string_view kSourceQrImage = "qr-image";
inline constexpr std::string_view kSourceClipboardText = "clipboard-text";
inline constexpr std::string_view kSourceClipboardImage = "clipboard-image";

// How many of the batch's names an ImportResult lists.
inline constexpr std::size_t kImportResultNames = 5;

struct ImportResult {
  std::size_t count = 0;           // nodes added to the list
  std::size_t skipped = 0;         // nodes of the batch left out as duplicates
  std::vector<std::string> names;  // names of the first five nodes of the batch, skipped ones too
  std::string source;              // one of the labels above

  friend bool operator==(const ImportResult&, const ImportResult&) = default;
};

// {"count":..,"skipped":..,"names":[..],"source":".."} in that key order.
json::Value import_result_to_value(const ImportResult& result);

// The compact JSON of the node (serialize_node) with id and name emptied and
// latency_ms, sub_id, remark and via absent. Equal texts mean duplicates; there
// is no other normalisation (case, white space, empty vs absent, alpn order).
std::string node_fingerprint(const Node& node);

struct MergeCount {
  std::size_t added = 0;
  std::size_t skipped = 0;

  friend bool operator==(const MergeCount&, const MergeCount&) = default;
};

// Appends every node of `batch` whose fingerprint is neither in `list` nor
// earlier in the batch; the others are skipped. An added node with an empty id
// gets a fresh one; every other field is kept (sub_id included). Nodes already
// in the list are never changed. Linear: one fingerprint per node, one hash
// set per call. The caller holds the node-list lock and saves afterwards.
MergeCount merge_nodes(std::vector<Node>& list, std::vector<Node> batch);

// Trims the text and parses it (parse_nodes). Errors: texts::kImportTextEmpty
// for blank text, texts::kImportNothingRecognised for SubError::Empty,
// SubError's own text otherwise. The batch is never empty.
Result<std::vector<Node>> import_nodes_from_text(std::string_view text);

// Merges the batch into state.nodes (locking it only around the merge) and
// saves nodes.json. Errors: texts::kImportEmptyBatch for an empty batch,
// texts::kImportAllDuplicates when nothing is new (nothing is saved then), or
// the save error's text unchanged (the merged nodes stay in memory).
Result<ImportResult> merge_imported_nodes(AppState& state, std::vector<Node> batch,
                                          std::string_view source);

// The body of the text import command: import_nodes_from_text on the pasted
// text, then merge_imported_nodes with the source "text". Errors are those
// two functions' texts.
Result<ImportResult> node_import_text(AppState& state, std::string_view text);

}  // namespace vantrel
