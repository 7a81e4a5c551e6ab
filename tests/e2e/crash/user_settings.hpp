/*
 * Holds named lists of desktop proxy keys with their values as GVariant text, which crash_probe
 * looks up by name and writes before the crash test takes its reference dump.
 */
#pragma once
// The four original desktop proxy settings the crash tests start from.

#include <cstring>
#include <string_view>
#include <vector>

#include "support/desktop_proxy_keys.hpp"

namespace vantrel::test {

struct UserProxySetting {
  const char* name;
  std::vector<ProxyKeyValue> keys;
};

inline const std::vector<UserProxySetting>& user_proxy_settings() {
  // Built once and kept until the process ends, so the pointers that find_user_setting returns
  // stay valid.
  static const std::vector<UserProxySetting> settings = {
      {"manual",
       {{"", "mode", "'manual'"},
        {"http", "host", "'10.1.2.3'"},
        {"http", "port", "3128"},
        {"https", "host", "'10.1.2.3'"},
        {"https", "port", "3128"},
        {"", "ignore-hosts",
         "['localhost', '127.0.0.0/8', '::1', '*.corp.example', '10.0.0.0/8']"}}},
      {"none", {{"", "mode", "'none'"}}},
      {"none-old-host",
       {{"", "mode", "'none'"}, {"http", "host", "'old-proxy.example'"}, {"http", "port", "8080"}}},
      {"auto", {{"", "mode", "'auto'"}, {"", "autoconfig-url", "'http://wpad.example/proxy.pac'"}}},
  };
  return settings;
}

// Compares characters, not addresses. An unknown name gives nullptr, which the probe's set command
// turns into exit code 1.
inline const UserProxySetting* find_user_setting(std::string_view name) {
  for (const auto& setting : user_proxy_settings()) {
    if (name == setting.name) return &setting;
  }
  return nullptr;
}

}  // namespace vantrel::test
