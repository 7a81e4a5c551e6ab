#pragma once
// The private update folder: the downloaded package, the hand-over script
// and the self-test report live here, never in a shared temporary folder.
//
// `$XDG_RUNTIME_DIR/Vantrel-update` when XDG_RUNTIME_DIR is an absolute path
// to a folder that exists, else the user's own `Vantrel-update-<uid>` under
// $TMPDIR (or /tmp), so every call of the program's life (and the next run)
// finds the same folder and a self-test report lands where it can be found.
// A missing folder is created 0700. An existing one is used only when it is
// a real directory (not a symlink) owned by us that neither group nor others
// may write (a folder of that name planted by another user is refused);
// files in it are opened relative to the verified folder and never through
// a symlink.

#include <filesystem>
#include <string_view>

#include "core/updater/update_context.hpp"
#include "util/result.hpp"

namespace vantrel::updater {

// An open descriptor, closed with the object.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct UpdateFolder {
  std::filesystem::path path;
  Fd dir;  // the verified folder, for the *at() calls
};

inline constexpr std::string_view kUpdateFolderName = "Vantrel-update";

// Errors: the system's error text, or texts::kUpdateFolderUnsafe with the path.
Result<UpdateFolder> open_update_folder(const UpdateContext& context);

// Opens `path` as a private folder of ours (the checks above), creating it
// 0700 when missing.
Result<UpdateFolder> open_private_folder(const std::filesystem::path& path);

}  // namespace vantrel::updater
