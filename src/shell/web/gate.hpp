#pragma once
// The page's built-in commands: names starting with "plugin:". They never
// reach the command dispatcher. The page is granted exactly one of them,
// `plugin:opener|open_url`, and only for http and https addresses; every
// other one is refused with "Command <name> not allowed by ACL". Nothing
// that could run a program is grantable from the page.

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kBuiltinPrefix = "plugin:";
inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";

bool is_builtin_command(std::string_view name);

// The address to open for `plugin:opener|open_url` with these arguments (a
// JSON object with the text "url"; "with", naming a program, is not
// honoured: the desktop's default handler opens it). Errors: the
// invalid-arguments text, or "Not allowed to open url <url>" for anything
// but an absolute http/https address with a host.
Result<std::string> opener_url(std::string_view args_json);

// Whether `url` is an absolute http or https address with a host.
bool is_openable_url(std::string_view url);

}  // namespace vantrel::shell
