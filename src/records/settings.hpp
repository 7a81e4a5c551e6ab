#pragma once
// The user's settings (`settings.json`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel {

// The language tag used when `lang` is missing.
std::string default_lang();

// Member defaults are the built-in settings, used whenever none could be loaded.
struct Settings {
  std::uint16_t socks_port = 10818;
  std::uint16_t http_port = 10819;
  bool bypass_mainland = true;
  bool autostart = false;
  std::string lang = default_lang();

  friend bool operator==(const Settings&, const Settings&) = default;
};

// Neither reader checks port values; only `settings_save` does.
Result<Settings> read_settings_json(std::string_view text);
// `duplicated_keys` as for node_from_value: the keys a strict parse saw
// repeated in this object; a known one among them fails the read.
Result<Settings> settings_from_value(const json::Value& value,
                                     const json::KeyList& duplicated_keys = {});

void serialize_settings(const Settings& settings, std::string& out);
std::string settings_to_json(const Settings& settings);
json::Value settings_to_value(const Settings& settings);

// Key text to field number 1..5, or nothing.
std::optional<int> settings_field_key(std::string_view key);

}  // namespace vantrel
