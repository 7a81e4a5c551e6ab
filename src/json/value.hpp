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

}  // namespace vantrel::json
