/*
 * Holds a subscription as plain data and declares its conversions to and from JSON text and
 * values.
 */
#pragma once
// One subscription (`subscriptions.json`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel {

struct Sub {
  std::string id{};
  std::string url{};
  std::optional<std::string> name{};
  std::uint64_t last_update = 0;  // Unix seconds of the last good refresh; 0 = never
  std::vector<std::string> node_ids{};

  // Compares all five members, so two records that differ only in last_update are unequal, as are
  // equal node_ids in another order.
  friend bool operator==(const Sub&, const Sub&) = default;
};

Result<Sub> read_sub_json(std::string_view text);
Result<Sub> sub_from_value(const json::Value& value, const json::KeyList& duplicated_keys = {});

void serialize_sub(const Sub& sub, std::string& out);
std::string sub_to_json(const Sub& sub);
json::Value sub_to_value(const Sub& sub);

}  // namespace vantrel
