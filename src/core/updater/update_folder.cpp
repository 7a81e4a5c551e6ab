#include "core/updater/update_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"

namespace vantrel::updater {

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

// Without the self check, a self-move would close the descriptor and then keep its stale number.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

namespace {

std::unexpected<Error> unsafe(const std::filesystem::path& path) {
  return fail(format_text(texts::kUpdateFolderUnsafe, path.string()));
}

// Opens an existing folder without following a symlink and checks it.
Result<UpdateFolder> open_verified(const std::filesystem::path& path) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.valid()) {
    // A symlink (ELOOP) or another kind of file (ENOTDIR) in its place.
    if (errno == ELOOP || errno == ENOTDIR) return unsafe(path);
    return std::unexpected(last_os_error());
  }
  struct stat info {};
  // Asking the open descriptor, not the path, makes the answer describe the very folder that later
  // openat calls use.
  if (::fstat(dir.get(), &info) != 0) return std::unexpected(last_os_error());
  // The mask 022 is the write bits of group and others: 0755 passes, while 0775 leaves 020 and is
  // refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
    return unsafe(path);
  }
  return UpdateFolder{path, std::move(dir)};
}

std::filesystem::path update_folder_path(const UpdateContext& context) {
  const std::optional<std::string> runtime = context.env("XDG_RUNTIME_DIR");
  if (runtime && !runtime->empty() && std::filesystem::path(*runtime).is_absolute()) {
    // The session makes the runtime folder; one that is named but missing
    // (a login without a session manager) is no place to create it in.
    struct stat info {};
    if (::stat(runtime->c_str(), &info) == 0 || errno != ENOENT) {
      return std::filesystem::path(*runtime) / kUpdateFolderName;
    }
  }
  std::optional<std::string> tmp = context.env("TMPDIR");
  if (!tmp || tmp->empty() || !std::filesystem::path(*tmp).is_absolute()) tmp = "/tmp";
  return std::filesystem::path(*tmp) /
         format_text("{}-{}", kUpdateFolderName, static_cast<unsigned long>(::geteuid()));
}

}  // namespace

Result<UpdateFolder> open_private_folder(const std::filesystem::path& path) {
  // With EEXIST, mkdir has left the owner and mode as they were, so open_verified decides whether
  // the folder may be used.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_os_error());
  return open_verified(path);
}

Result<UpdateFolder> open_update_folder(const UpdateContext& context) {
  return open_private_folder(update_folder_path(context));
}

}  // namespace vantrel::updater
