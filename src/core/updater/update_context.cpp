#include "core/updater/update_context.hpp"

#include <cstdlib>
#include <system_error>

#include "util/os_error.hpp"

namespace vantrel::updater {

std::optional<std::string> process_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. A variable set to
  // nothing gives an empty text, not nullopt.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> executable_path(const UpdateContext& context) {
  if (!context.exe_path.empty()) return context.exe_path;
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(os_error_text(error));
  return path;
}

std::uint64_t now_unix_seconds(const UpdateContext& context) {
  if (context.unix_seconds) return context.unix_seconds();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

FetchOptions update_fetch_options(const UpdateContext& context) {
  FetchOptions options;
  options.total_timeout = context.request_timeout;
  options.max_redirects = 10;
  options.https_unless_loopback = true;
  options.ca_file = context.ca_file;
  // A failing status is judged as its head arrives, before any body.
  options.stop_at_failing_status = true;
  return options;
}

}  // namespace vantrel::updater
