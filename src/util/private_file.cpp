#include "util/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/file_descriptor.hpp"
#include "util/os_error.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> os_failure(int code) { return fail(os_error_text(code)); }

Result<void> run_hook(const PrivateFileOptions& options, FileWriteStep step) {
  return options.before_step ? options.before_step(step) : Result<void>{};
}

// Flushes the written temporary file to disk and closes it.
Result<void> flush_and_close(FileDescriptor& file, const PrivateFileOptions& options) {
  if (auto ok = run_hook(options, FileWriteStep::FlushTemporary); !ok) return ok;
  if (::fsync(file.get()) != 0) return os_failure(errno);
  return file.close();
}

Result<void> rename_over(int folder_fd, const std::string& temporary, const std::string& name,
                         const PrivateFileOptions& options) {
  if (auto ok = run_hook(options, FileWriteStep::Rename); !ok) return ok;
  if (::renameat(folder_fd, temporary.c_str(), folder_fd, name.c_str()) != 0) {
    return os_failure(errno);
  }
  return {};
}

Result<void> flush_folder(int folder_fd, const PrivateFileOptions& options) {
  if (auto ok = run_hook(options, FileWriteStep::FlushFolder); !ok) return ok;
  // Some file systems cannot flush a folder; the rename has happened either way.
  if (::fsync(folder_fd) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
}

// Creates `dir` and every missing ancestor, each new folder 0700 whatever the
// umask; folders that already exist are left as they are.
Result<void> create_missing_folders(const fs::path& dir) {
  if (dir.empty()) return {};
  struct stat info {};
  if (::stat(dir.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return os_failure(ENOTDIR);
  }
  if (errno != ENOENT) return os_failure(errno);
  const fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto made = create_missing_folders(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    return os_failure(errno);
  }
  if (::chmod(dir.c_str(), 0700) != 0) return os_failure(errno);
  return {};
}

}  // namespace

Result<void> write_private_file_at(int folder_fd, std::string_view name, std::string_view content,
                                   const PrivateFileOptions& options) {
  const std::string target(name);
  const std::string temporary = target + ".tmp";

  if (auto ok = run_hook(options, FileWriteStep::WriteTemporary); !ok) return ok;
  FileDescriptor file(::openat(folder_fd, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                               static_cast<mode_t>(options.mode)));
  if (!file.valid()) return os_failure(errno);
  if (::fchmod(file.get(), static_cast<mode_t>(options.mode)) != 0) return os_failure(errno);
  if (auto written = write_all(file.get(), content); !written) return written;
  if (auto flushed = flush_and_close(file, options); !flushed) return flushed;
  if (auto renamed = rename_over(folder_fd, temporary, target, options); !renamed) return renamed;
  return flush_folder(folder_fd, options);
}

Result<void> write_private_file(const fs::path& path, std::string_view content,
                                const PrivateFileOptions& options) {
  const fs::path folder = path.parent_path();
  if (auto ok = run_hook(options, FileWriteStep::CreateFolder); !ok) return ok;
  if (auto made = create_missing_folders(folder); !made) return made;
  const FileDescriptor folder_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) return os_failure(errno);
  return write_private_file_at(folder_fd.get(), path.filename().string(), content, options);
}

PrivateFileDraft::PrivateFileDraft(int folder_fd, std::string temporary_name, int fd)
    : folder_fd_(folder_fd), temporary_name_(std::move(temporary_name)), fd_(fd) {}

PrivateFileDraft::PrivateFileDraft(PrivateFileDraft&& other) noexcept
    : folder_fd_(other.folder_fd_),
      temporary_name_(std::move(other.temporary_name_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

PrivateFileDraft::~PrivateFileDraft() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlinkat(folder_fd_, temporary_name_.c_str(), 0);
}

Result<PrivateFileDraft> PrivateFileDraft::create(int folder_fd, std::string temporary_name) {
  const int fd = ::openat(folder_fd, temporary_name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_failure(errno);
  return PrivateFileDraft(folder_fd, std::move(temporary_name), fd);
}

Result<void> PrivateFileDraft::commit(std::string_view name) {
  const PrivateFileOptions plain;
  FileDescriptor file(std::exchange(fd_, -1));
  if (auto flushed = flush_and_close(file, plain); !flushed) return flushed;
  if (auto renamed = rename_over(folder_fd_, temporary_name_, std::string(name), plain); !renamed) {
    return renamed;
  }
  // The temporary name is gone now: nothing may be removed under it any more.
  committed_ = true;
  return flush_folder(folder_fd_, plain);
}

Result<void> create_private_folders(const fs::path& folder) {
  if (folder.empty()) return {};
  return create_missing_folders(folder);
}

}  // namespace vantrel
