/*
 * Snapshots, sets and compares the desktop's GNOME proxy settings through GSettings. A test can
 * set known user values, take a snapshot with read_proxy_keys(), let the program act, and pass a
 * second snapshot to describe_differences(). Reading and resetting walk the same schema list and
 * ask each schema for its keys, so no key names are fixed here. The schemas must be installed,
 * since g_settings_new() aborts the process on an unknown one.
 */
#include "support/desktop_proxy_keys.hpp"

#include <gio/gio.h>

namespace vantrel::test {

namespace {

constexpr const char* kSchemas[] = {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                                    "org.gnome.system.proxy.https"};

// An empty name means the parent schema; "http" gives "org.gnome.system.proxy.http".
std::string schema_id(const std::string& short_name) {
  return short_name.empty() ? kSchemas[0] : std::string(kSchemas[0]) + "." + short_name;
}

std::vector<std::string> keys_of(const char* id) {
  std::vector<std::string> keys;
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  // TRUE also searches the parent sources, such as the system-wide directories behind a user's
  // own.
  GSettingsSchema* schema =
      source != nullptr ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
  if (schema == nullptr) return keys;
  gchar** names = g_settings_schema_list_keys(schema);
  for (gchar** name = names; name != nullptr && *name != nullptr; ++name) keys.emplace_back(*name);
  g_strfreev(names);
  g_settings_schema_unref(schema);
  return keys;
}

}  // namespace

ProxyKeys read_proxy_keys() {
  ProxyKeys out;
  for (const char* id : kSchemas) {
    GSettings* settings = g_settings_new(id);
    for (const auto& key : keys_of(id)) {
      GVariant* value = g_settings_get_value(settings, key.c_str());
      gchar* printed = g_variant_print(value, FALSE);
      // Entries look like "org.gnome.system.proxy.http port" with the value in GVariant text, so
      // strings keep their quotes. A key the user has not set shows its default.
      out[std::string(id) + " " + key] = printed;
      g_free(printed);
      g_variant_unref(value);
    }
    g_object_unref(settings);
  }
  return out;
}

// Resets every key first, so leftovers from an earlier state cannot mix with `values`.
bool set_user_proxy_keys(const std::vector<ProxyKeyValue>& values) {
  for (const char* id : kSchemas) {
    GSettings* settings = g_settings_new(id);
    for (const auto& key : keys_of(id)) g_settings_reset(settings, key.c_str());
    g_object_unref(settings);
  }
  bool all = true;
  for (const auto& item : values) {
    GSettings* settings = g_settings_new(schema_id(item.schema).c_str());
    GSettingsSchema* schema = nullptr;
    g_object_get(settings, "settings-schema", &schema, nullptr);
    GSettingsSchemaKey* key = g_settings_schema_get_key(schema, item.key.c_str());
    // Parsing against the key's declared type lets a bare [] be read as an empty list of the right
    // kind. Text that does not fit gives null and makes the result false.
    GVariant* parsed = g_variant_parse(g_settings_schema_key_get_value_type(key),
                                       item.value.c_str(), nullptr, nullptr, nullptr);
    all = all && parsed != nullptr && g_settings_set_value(settings, item.key.c_str(), parsed);
    g_settings_schema_key_unref(key);
    g_settings_schema_unref(schema);
    g_object_unref(settings);
  }
  // Writes are asynchronous; this blocks until they have reached the backend, where other
  // processes can see them.
  g_settings_sync();
  return all;
}

// Empty text means that every expected key has its expected value. Keys found only in `actual` are
// not reported.
std::string describe_differences(const ProxyKeys& expected, const ProxyKeys& actual) {
  std::string out;
  for (const auto& [key, value] : expected) {
    const auto found = actual.find(key);
    const std::string now = found == actual.end() ? "<missing>" : found->second;
    if (now != value) out += key + ": expected " + value + ", got " + now + "\n";
  }
  return out;
}

}  // namespace vantrel::test
