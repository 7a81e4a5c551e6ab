/*
 * Decides which command names are the shell's own and which addresses the page may have opened.
 * The arguments are parsed strictly into a command call, the address is read from it, and the URL
 * test has the last word.
 */
#include "shell/web/gate.hpp"

#include <glib.h>

#include "commands/args.hpp"
#include "json/strict_reader.hpp"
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
  // The scheme compares without regard to case, so "HTTPS" passes. A host that parses as present
  // but empty is refused like a missing one.
  const bool ok =
      scheme != nullptr &&
      (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0) &&
      host != nullptr && *host != '\0';
  g_uri_unref(uri);
  return ok;
}

Result<std::string> opener_url(std::string_view args_json) {
  // Read as the dispatcher reads a payload, so the argument errors read the
  // same as those of the application's own commands.
  commands::Call call;
  call.command = std::string(kOpenUrlCommand);
  auto document = json::parse_strict(args_json);
  if (!document) {
    // A payload error is stored in the call, not returned here, which leaves read_text as the
    // single place where argument errors come out.
    call.payload = fail(format_text(texts::kPayloadUnreadable, document.error().message));
  } else if (!document->value.is_object()) {
    call.payload = fail(std::string(texts::kPayloadNotObject));
  } else {
    call.payload = std::move(document->value);
  }
  auto url = commands::read_text(call, "url");
  if (!url) return url;
  if (!is_openable_url(*url)) return fail(format_text(texts::kUrlNotAllowed, *url));
  return url;
}

}  // namespace vantrel::shell
