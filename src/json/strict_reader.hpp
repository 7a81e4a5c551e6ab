#pragma once
// The strict JSON reader into a parsed value, for command arguments and the
// other texts read whole.
//
// It reads through the rules of json/strict_text.hpp (the same rules the
// store files are read by straight into records): no byte-order mark, valid
// UTF-8, nesting at most kMaxDepth, only JSON whitespace around the value (a
// NUL byte anywhere is refused). It records the keys repeated within each
// object (the value keeps the later one) so that record readers can refuse
// repeated keys they know. Numbers keep the kind of their written form: only
// a plain digit string is unsigned, so "443.0", "4.43e2", "-0" and "-1" never
// read as a port.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel::json {

inline constexpr int kMaxDepth = 128;

// Keys repeated within the objects of one text, by the object's path (the
// keys and decimal array indices leading from the root to it). Each step of
// a path is held once, below the step before it, so the record stays linear
// in the text however deep and however often keys repeat. Objects met at
// the same path (under a repeated key) share their list.
class RepeatedKeys {
 public:
  static constexpr std::size_t kRoot = 0;

  // Keys repeated directly inside the object at `object_path`, each once, in
  // order of its first repeat.
  KeyList at(const std::vector<std::string>& object_path) const;
  // Whether no key of the text was repeated.
  bool empty() const { return keys_.size() == 1 && keys_.front().empty(); }

  // For the reader: the step named `name` below the step `parent`, made when new.
  std::size_t step(std::size_t parent, std::string name);
  // For the reader: `key` repeated in the object at step `object`.
  void add(std::size_t object, std::string key);

 private:
  std::map<std::pair<std::size_t, std::string>, std::size_t> steps_;
  std::vector<KeyList> keys_{1};  // by step; the root is step 0
};

struct Document {
  Value value;
  RepeatedKeys repeated_keys;

  // Keys repeated directly inside the object at `object_path` (one lookup).
  KeyList duplicated_keys_at(const std::vector<std::string>& object_path) const {
    return repeated_keys.at(object_path);
  }
};

Result<Document> parse_strict(std::string_view text);

}  // namespace vantrel::json
