// The strict reader and the record readers, as each store file is loaded:
// the first byte chooses nodes.json, subscriptions.json, settings.json or
// geo-cache.json, the rest is the file's text.
#include <string>
#include <string_view>

#include "fuzz/target.hpp"
#include "json/strict_reader.hpp"
#include "records/geo_info.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "records/sub.hpp"

namespace {

template <typename Read>
void read_array(const vantrel::json::Document& doc, Read read) {
  if (!doc.value.is_array()) return;
  for (std::size_t i = 0; i < doc.value.size(); ++i) {
    if (!read(doc.value[i], doc.duplicated_keys_at({std::to_string(i)}))) return;
  }
}

}  // namespace

extern "C" int vantrel_fuzz_one(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto doc = vantrel::json::parse_strict(text);
      if (doc) {
        read_array(*doc, [](const auto& v, const auto& keys) {
          return vantrel::node_from_value(v, keys).has_value();
        });
      }
      (void)vantrel::read_node_json(text);
      break;
    }
    case 1: {
      auto doc = vantrel::json::parse_strict(text);
      if (doc) {
        read_array(*doc, [](const auto& v, const auto& keys) {
          return vantrel::sub_from_value(v, keys).has_value();
        });
      }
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
