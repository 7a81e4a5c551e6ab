/*
 * Writes owner-only files and creates owner-only folders with direct POSIX calls, turning the
 * errno of a failing step into an Error. The file writer does not create the parent folder, so
 * that has to exist first.
 */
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
  // The code arrives by value before close runs, because close may overwrite errno.
  auto fail_with = [fd](int code) {
    ::close(fd);
    return std::unexpected(Error{os_error_text(code)});
  };
  // The mode given to open applies only to a newly created file; fchmod also narrows an existing
  // one before any content is written.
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

Result<void> ensure_private_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(last_os_error());
    const std::filesystem::path parent = folder.parent_path();
    if (!parent.empty() && parent != folder) {
      // Ancestors that exist keep their mode; only new ones are made here.
      struct stat parent_info {};
      if (::stat(parent.c_str(), &parent_info) != 0) {
        if (auto made = ensure_private_folder(parent); !made) return made;
      }
    }
    // EEXIST is accepted because another process may create the folder between stat and mkdir; the
    // second stat then checks what is there.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(last_os_error());
    }
    if (::stat(folder.c_str(), &info) != 0) return std::unexpected(last_os_error());
  }
  if (!S_ISDIR(info.st_mode)) return std::unexpected(Error{os_error_text(ENOTDIR)});
  if ((info.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(last_os_error());
  }
  return {};
}

}  // namespace vantrel
