#pragma once
// The strict reader as it stood over nlohmann's SAX parser, kept for the
// store benchmark's side-by-side figure of the reader that replaced it.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/strict_reader.hpp"
#include "util/result.hpp"

namespace vantrel::bench {

struct OldDocument {
  json::Value value;
  json::DuplicateKeys duplicates;
  std::map<std::vector<std::string>, json::KeyList> duplicates_by_object;

  json::KeyList duplicated_keys_at(const std::vector<std::string>& object_path) const;
};

Result<OldDocument> parse_strict_nlohmann(std::string_view text);

}  // namespace vantrel::bench
