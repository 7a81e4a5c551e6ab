// The strict reader and the record readers, as each store file is loaded:
// the first byte chooses nodes.json, subscriptions.json, settings.json or
// geo-cache.json, the rest is the file's text. For the two lists the store's
// bytes reader must give what the parsed-value readers give, record for
// record, or fail where they fail, and reserve no room beyond its records.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/target.hpp"
#include "json/strict_reader.hpp"
#include "records/geo_info.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "records/stores.hpp"
#include "records/sub.hpp"

namespace {

template <typename Read>
void read_array(const vantrel::json::Document& doc, Read read) {
  if (!doc.value.is_array()) return;
  for (std::size_t i = 0; i < doc.value.size(); ++i) {
    if (!read(doc.value[i], doc.duplicated_keys_at({std::to_string(i)}))) return;
  }
}

// The records through the parsed value, or nothing when any fails.
template <typename T, typename Read>
std::optional<std::vector<T>> through_values(std::string_view text, Read read) {
  auto doc = vantrel::json::parse_strict(text);
  if (!doc || !doc->value.is_array()) return std::nullopt;
  std::vector<T> records;
  bool ok = true;
  read_array(*doc, [&](const auto& v, const auto& keys) {
    auto record = read(v, keys);
    if (record) records.push_back(std::move(*record));
    ok = ok && record.has_value();
    return record.has_value();
  });
  if (!ok) return std::nullopt;
  return records;
}

// Also: a list that loads has room for its records and no more.
template <typename T>
void expect_same(const std::optional<std::vector<T>>& values,
                 const vantrel::Result<std::vector<T>>& bytes) {
  if (values.has_value() != bytes.has_value()) std::abort();
  if (values && *values != *bytes) std::abort();
  if (bytes && bytes->capacity() != bytes->size()) std::abort();
}

}  // namespace

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      expect_same(through_values<vantrel::Node>(text,
                                                [](const auto& v, const auto& keys) {
                                                  return vantrel::node_from_value(v, keys);
                                                }),
                  vantrel::read_nodes_text(std::string(text)));
      (void)vantrel::read_node_json(text);
      break;
    }
    case 1: {
      expect_same(through_values<vantrel::Sub>(text,
                                               [](const auto& v, const auto& keys) {
                                                 return vantrel::sub_from_value(v, keys);
                                               }),
                  vantrel::read_subscriptions_text(std::string(text)));
      break;
    }
    case 2: (void)vantrel::read_settings_json(text); break;
    default: {
      auto doc = vantrel::json::parse_strict(text);
      if (doc && doc->value.is_object()) {
        for (const auto& [address, value] :
             doc->value.get_ref<const vantrel::json::Value::object_t&>()) {
          if (!vantrel::geo_info_from_value(value, doc->duplicated_keys_at({address}))) break;
        }
      }
      break;
    }
  }
  return 0;
}
