/*
 * Reads and writes the settings as JSON through one field table. Text is first read straight from
 * its bytes into a record; only when that fails is it parsed whole into a value and read again,
 * which yields the error text. Writing shares one routine between the compact text and the writer
 * a caller passes in, while settings_to_value builds a JSON value instead.
 */
#include "records/settings.hpp"

#include "json/strict_reader.hpp"
#include "json/strict_text.hpp"
#include "records/detail/field_table.hpp"
#include "records/detail/record_text.hpp"

namespace vantrel {
namespace {

using records_detail::field;
using records_detail::Presence;

// The array form needs the first 2 fields, the ports, so they have to stay in front.
constexpr auto kSettingsTable = records_detail::record_table<Settings>(
    "settings", 2,  //
    field("socks_port", &Settings::socks_port, Presence::Required),
    field("http_port", &Settings::http_port, Presence::Required),
    field("bypass_mainland", &Settings::bypass_mainland), field("autostart", &Settings::autostart),
    field("lang", &Settings::lang));

static_assert(records_detail::has_unique_keys(kSettingsTable));

}  // namespace

std::string default_lang() { return "zh-CN"; }

Result<Settings> read_settings_json(std::string_view text) {
  {
    // This scope ends before the second read, so the parser and a half-filled record are gone by
    // then and nothing of them reaches the result.
    json::StrictParser parser;
    Settings settings{};
    if (parser.read(text, [&](json::RootItem& root) {
          return records_detail::read_settings(root, settings);
        })) {
      return settings;
    }
  }
  auto doc = json::parse_strict(text);
  if (!doc) return fail("settings: " + doc.error().message);
  return settings_from_value(doc->value, doc->duplicated_keys_at({}));
}

Result<Settings> settings_from_value(const json::Value& value,
                                     const json::KeyList& duplicated_keys) {
  return records_detail::read_record<Settings>(kSettingsTable, value, duplicated_keys);
}

namespace records_detail {
Result<void> read_settings(json::RootItem& item, Settings& settings) {
  return read_record_into(kSettingsTable, item, {}, settings);
}

void write_settings(json::TextWriter& out, const Settings& settings) {
  write_record(kSettingsTable, settings, out);
}
}  // namespace records_detail

void serialize_settings(const Settings& settings, std::string& out) {
  json::TextWriter writer = json::TextWriter::compact(out);
  records_detail::write_settings(writer, settings);
}

std::string settings_to_json(const Settings& settings) {
  std::string out;
  serialize_settings(settings, out);
  return out;
}

json::Value settings_to_value(const Settings& settings) {
  return records_detail::write_record(kSettingsTable, settings);
}

std::optional<int> settings_field_key(std::string_view key) {
  const auto index = records_detail::field_index(kSettingsTable, key);
  if (!index) return std::nullopt;
  // Index 0, `socks_port`, gives 1 and index 4, `lang`, gives 5.
  return static_cast<int>(*index) + 1;
}

}  // namespace vantrel
