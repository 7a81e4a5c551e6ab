#include "util/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/os_error.hpp"

namespace vantrel {

Result<void> write_private_file(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_os_error());
  auto fail_with = [fd](int code) {
    ::close(fd);
    return std::unexpected(Error{os_error_text(code)});
  };
  if (::fchmod(fd, 0600) != 0) return fail_with(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail_with(errno);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) return std::unexpected(last_os_error());
  return {};
}

}  // namespace vantrel
