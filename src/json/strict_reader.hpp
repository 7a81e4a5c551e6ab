#pragma once
// The strict JSON reader into a parsed value, for command arguments and the
// other texts read whole.
//
// It reads through the rules of json/strict_text.hpp (the same rules the
// store files are read by straight into records): no byte-order mark, valid
// UTF-8, nesting at most kMaxDepth, only JSON whitespace around the value (a
// NUL byte anywhere is refused). It records every key repeated within one
// object (the value keeps the later one) so that record readers can refuse
// repeated keys they know. Numbers keep the kind of their written form: only
// a plain digit string is unsigned, so "443.0", "4.43e2", "-0" and "-1" never
// read as a port.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel::json {

inline constexpr int kMaxDepth = 128;

struct Document {
  Value value;
  DuplicateKeys duplicates;
  // The same keys grouped by object, each key once, in order of its first repeat.
  std::map<std::vector<std::string>, KeyList> duplicates_by_object;

  // Keys repeated directly inside the object at `object_path` (one lookup).
  KeyList duplicated_keys_at(const std::vector<std::string>& object_path) const;
};

Result<Document> parse_strict(std::string_view text);

}  // namespace vantrel::json
