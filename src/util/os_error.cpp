/*
 * Renders errno values and std::error_code objects in one shared text form.
 */
#include "util/os_error.hpp"

#include <cerrno>
#include <cstring>

#include "util/format.hpp"

namespace vantrel {

std::string os_error_text(int code) {
  return format_text("{} (os error {})", std::string(std::strerror(code)), code);
}

std::string os_error_text(const std::error_code& error) {
  // On POSIX systems both categories carry errno values, so strerror gives either the same
  // wording.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return format_text("{} (os error {})", error.message(), error.value());
}

Error last_os_error() { return Error{os_error_text(errno)}; }

}  // namespace vantrel
