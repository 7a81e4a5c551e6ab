#pragma once
// One running program per user: an exclusive flock on `instance.lock` plus a
// Unix-domain socket `instance.sock`, both in a private runtime folder
// ($XDG_RUNTIME_DIR/<app id>, mode 0700). The holder of the lock listens on
// the socket; a second start finds the lock taken, connects, asks the first
// one to show its main window, and ends. The listener serves only peers of
// its own user (SO_PEERCRED).
//
// The lock goes with the process, so a crashed first instance never blocks
// the next start; the socket file it leaves is replaced by the next holder.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";
inline constexpr std::string_view kInstanceSocketFile = "instance.sock";

// `<runtime_dir>/<app_id>`, or, without a runtime folder (`runtime_dir`
// empty), `/tmp/<app_id>-<uid>`. Created 0700 when missing; an existing one
// must be a folder (not a link) owned by the user, and is narrowed to 0700.
Result<std::filesystem::path> private_runtime_folder(std::string_view runtime_dir,
                                                     std::string_view app_id);

// The first instance's side: the held lock and the listening socket.
class InstanceServer {
 public:
  InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~InstanceServer();
  InstanceServer(const InstanceServer&) = delete;
  InstanceServer& operator=(const InstanceServer&) = delete;

  // The listening socket (non-blocking), for a main-loop watch.
  int fd() const { return listen_fd_; }

  // Serves one waiting connection: true when a peer of our user asked for
  // the main window (it has been answered); false when there was none, the
  // peer belongs to another user or sent something else.
  bool serve_one();

 private:
  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
};

// The outcome of a start: either this process holds the instance (`server`
// set) or the first instance has been asked to show its window.
struct InstanceClaim {
  std::unique_ptr<InstanceServer> server;
  bool handed_over() const { return server == nullptr; }
};

// Takes the lock, or hands over to its holder: handed over only once the
// holder answered the request. While it does not (it is starting, or in its
// final exit) the lock is tried again every 50 ms up to `limit`; a holder
// that ends meanwhile releases the lock, which is then taken. Fails when the
// folder cannot be used or the holder never answers.
Result<InstanceClaim> claim_instance(const std::filesystem::path& folder,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10));

// The data folder's own lock, `instance.lock` there, held for the life of
// the program beside the runtime folder's: starts that do not share a
// runtime folder (another or no XDG_RUNTIME_DIR) never run two instances on
// one data folder and desktop proxy either. It goes with the process too.
class DataFolderLock {
 public:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  ~DataFolderLock();
  DataFolderLock(const DataFolderLock&) = delete;
  DataFolderLock& operator=(const DataFolderLock&) = delete;

 private:
  int fd_;
};

// Takes the data folder's lock. While another process holds it (a holder in
// its final exit lets go soon) it is tried again every 50 ms up to `limit`;
// fails when it is still held then, or the file cannot be opened.
Result<std::unique_ptr<DataFolderLock>> lock_data_folder(
    const std::filesystem::path& data_dir,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vantrel::shell
