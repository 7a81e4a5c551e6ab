#pragma once
// The desktop's proxy keys (org.gnome.system.proxy and its http and https
// children) as tests see them: every key's value as GSettings prints it, and
// a way to set a user's setting the way the desktop's settings panel would.
// Works on whatever GSettings backend the process uses (the keyfile one in
// tests).

#include <map>
#include <string>
#include <vector>

namespace vantrel::test {

// "schema key" -> printed value (the form `gsettings get` shows), for every
// key of the three schemas.
using ProxyKeys = std::map<std::string, std::string>;

ProxyKeys read_proxy_keys();

// One key to set: a schema ("" for org.gnome.system.proxy, else "http" or
// "https"), the key and its value in GVariant text form ("'manual'", "3128",
// "['a', 'b']").
struct ProxyKeyValue {
  std::string schema;
  std::string key;
  std::string value;
};

// Resets every key of the three schemas, then sets `values`; true when all
// of them were taken.
bool set_user_proxy_keys(const std::vector<ProxyKeyValue>& values);

// A readable list of the keys whose values differ.
std::string describe_differences(const ProxyKeys& expected, const ProxyKeys& actual);

}  // namespace vantrel::test
