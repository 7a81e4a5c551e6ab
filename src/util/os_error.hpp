#pragma once
// Operating-system errors as the user sees them: "{message} (os error {code})".

#include <string>
#include <system_error>

#include "util/result.hpp"

namespace vantrel {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// The current errno as an Error.
Error last_os_error();

}  // namespace vantrel
