#include "shell/web/gate.hpp"

#include <glib.h>

#include "json/value.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {

bool is_builtin_command(std::string_view name) { return name.starts_with(kBuiltinPrefix); }

bool is_openable_url(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return false;
  }
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  const bool ok = scheme != nullptr &&
                  (g_ascii_strcasecmp(scheme, "http") == 0 ||
                   g_ascii_strcasecmp(scheme, "https") == 0) &&
                  host != nullptr && *host != '\0';
  g_uri_unref(uri);
  return ok;
}

Result<std::string> opener_url(std::string_view args_json) {
  constexpr std::string_view kKey = "url";
  const auto invalid = [&](std::string_view reason) {
    return fail(format_text(texts::kBridgeInvalidArgs, kKey, kOpenUrlCommand, reason));
  };
  const json::Value args = json::Value::parse(args_json, nullptr, false);
  if (!args.is_object()) return invalid(texts::kBridgeNotObject);
  const auto it = args.find(kKey);
  if (it == args.end()) {
    return invalid(format_text(texts::kBridgeMissingKey, kOpenUrlCommand, kKey));
  }
  if (!it->is_string()) return invalid(texts::kBridgeNotText);
  std::string url = it->get<std::string>();
  if (!is_openable_url(url)) return fail(format_text(texts::kUrlNotAllowed, url));
  return url;
}

}  // namespace vantrel::shell
