#pragma once
// The one way this program writes a file it keeps (the stores, the proxy
// snapshot and flag, the geo cache, the engine configuration, the update
// folder's files): the whole content goes to a sibling "<name>.tmp", which is
// flushed to disk and renamed over the file, and then the folder is flushed,
// so that after a crash or a power loss at any point the file holds the old
// content or the new one, never neither and never a torn mix.
//
// Files are created 0600 (or the mode asked for), and an older temporary file
// is narrowed to that mode too; nothing is ever written through a symlink (a
// symlink in the file's place is replaced by the rename, not followed).
//
// A failed step leaves the old file untouched; a temporary file left by a
// failed flush or rename keeps the complete new content until the next write
// of that file replaces it.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

// The steps of the durable replacement, in the order they run.
enum class FileWriteStep {
  CreateFolder,    // the missing parent folders, each new one 0700 (path form only)
  WriteTemporary,  // "<name>.tmp", opened without following a symlink
  FlushTemporary,  // fsync of the temporary file
  Rename,          // the temporary file over the file
  FlushFolder,     // fsync of the folder, so that the rename itself lasts
};

// Called before each step. An error stops the write there and becomes its
// result, as if that step had failed, or as if the process had died right
// after the step before; tests use it to prove the durability rule.
using FileWriteHook = std::function<Result<void>(FileWriteStep)>;

struct PrivateFileOptions {
  unsigned mode = 0600;
  FileWriteHook before_step = {};
};

// Writes `content` to `path` by the replacement above, creating the missing
// parent folders 0700 (folders that exist keep their mode). The error is the
// OS error text of the failing step.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view content,
                                const PrivateFileOptions& options = {});

// The same for the file `name` in the open folder `folder_fd`, for callers
// that verified the folder once and work relative to it.
Result<void> write_private_file_at(int folder_fd, std::string_view name, std::string_view content,
                                   const PrivateFileOptions& options = {});

// A file that is filled bit by bit (a download) under a temporary name of its
// own in an open folder, and then given its name by the same flush, rename
// and folder flush. A draft that was not committed is removed when it goes.
class PrivateFileDraft {
 public:
  // Creates `temporary_name`, which must not exist yet, 0600 and open for
  // reading and writing. The folder descriptor must outlive the draft.
  static Result<PrivateFileDraft> create(int folder_fd, std::string temporary_name);

  PrivateFileDraft(PrivateFileDraft&& other) noexcept;
  PrivateFileDraft& operator=(PrivateFileDraft&&) = delete;
  PrivateFileDraft(const PrivateFileDraft&) = delete;
  PrivateFileDraft& operator=(const PrivateFileDraft&) = delete;
  ~PrivateFileDraft();

  int fd() const { return fd_; }
  // Flushes and closes the file, renames it to `name` in the same folder
  // (replacing a file of that name) and flushes the folder. On an error the
  // draft is removed when it goes, as if never committed.
  Result<void> commit(std::string_view name);

 private:
  PrivateFileDraft(int folder_fd, std::string temporary_name, int fd);

  int folder_fd_;
  std::string temporary_name_;
  int fd_;
  bool committed_ = false;
};

// Creates `folder` and its missing ancestors, each new one 0700 whatever the
// umask. Folders that exist keep their mode: they may be the user's (the
// data folder can be the current folder). A symlink to a folder is followed.
// The error is the OS error text of the failing step, ENOTDIR's when
// `folder` is there but no folder.
Result<void> create_private_folders(const std::filesystem::path& folder);

}  // namespace vantrel
