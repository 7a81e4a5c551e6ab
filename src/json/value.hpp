#pragma once
// The JSON value types of the project.
//
// Records use `Value` (keys kept in insertion order, written in declaration
// order by hand-written converters). Free-form documents such as the engine
// configuration use `SortedValue`, whose keys are written sorted bytewise.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::json {

using Value = nlohmann::ordered_json;
using SortedValue = nlohmann::json;
using KeyList = std::vector<std::string>;

// A key that appeared more than once in one object of a parsed text. The
// parsed value keeps the later occurrence; record readers refuse the ones
// they know. `object_path` holds the keys and array indices (as decimal text)
// leading from the root to the object.
struct DuplicateKey {
  std::vector<std::string> object_path;
  std::string key;
};
using DuplicateKeys = std::vector<DuplicateKey>;

}  // namespace vantrel::json
