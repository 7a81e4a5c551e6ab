#include "state/data_dir.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "util/os_error.hpp"

namespace vantrel {
namespace fs = std::filesystem;
namespace {

// Creates `dir` with its parents; a folder this call made is narrowed to the
// owner, since the stores in it hold credentials.
std::error_code create_dir(const fs::path& dir) {
  std::error_code ec;
  const bool existed = fs::is_directory(dir, ec);
  ec.clear();
  fs::create_directories(dir, ec);
  if (ec) return ec;
  if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
  if (!existed) fs::permissions(dir, fs::perms::owner_all, ec);
  return {};
}

// Writes the two bytes "ok" to the probe file (created or truncated) and
// removes it again; a failed removal is ignored.
bool probe_writable(const fs::path& dir) {
  const fs::path probe = dir / kWriteProbeFile;
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, "ok", 2) == 2;
  const bool closed = ::close(fd) == 0;
  std::error_code ignored;
  fs::remove(probe, ignored);
  return written && closed;
}

std::optional<fs::path> portable_candidate(const DataDirInputs& inputs) {
  if (!inputs.executable || !inputs.executable->has_parent_path()) return std::nullopt;
  const fs::path exe_dir = inputs.executable->parent_path();
  std::error_code ec;
  // Whether its metadata can be read: a folder of that name counts too.
  (void)fs::status(exe_dir / kPortableFlag, ec);
  if (ec) return std::nullopt;
  const fs::path candidate = exe_dir / kPortableDataFolder;
  if (create_dir(candidate)) return std::nullopt;
  if (!probe_writable(candidate)) return std::nullopt;
  return candidate;
}

std::optional<fs::path> absolute_env(const DataDirInputs& inputs, std::string_view name) {
  if (!inputs.getenv) return std::nullopt;
  auto value = inputs.getenv(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

DataDirInputs process_data_dir_inputs() {
  DataDirInputs inputs;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) inputs.executable = std::move(exe);
  inputs.getenv = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return inputs;
}

std::optional<fs::path> user_data_dir(const DataDirInputs& inputs) {
  if (auto data_home = absolute_env(inputs, "XDG_DATA_HOME")) return *data_home / kAppIdentifier;
  if (auto home = absolute_env(inputs, "HOME")) {
    return *home / ".local" / "share" / kAppIdentifier;
  }
  return std::nullopt;
}

Result<fs::path> choose_data_dir(const DataDirInputs& inputs) {
  fs::path chosen;
  if (auto portable = portable_candidate(inputs)) {
    chosen = std::move(*portable);
  } else if (auto user = user_data_dir(inputs)) {
    chosen = std::move(*user);
  } else {
    chosen = ".";
  }
  if (std::error_code ec = create_dir(chosen)) return fail(os_error_text(ec));
  return chosen;
}

}  // namespace vantrel
