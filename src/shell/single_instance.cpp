#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "util/os_error.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "ok\n";

Error os_error_here(std::string_view what, int code) {
  return Error{std::string(what) + ": " + os_error_text(code)};
}

// The path must fit sun_path with its terminator: on Linux the array has 108 bytes, so 107
// characters pass and 108 are refused rather than cut short.
Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected(Error{"socket path too long: " + text});
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// Waits until `fd` is ready for `events` or `limit` passed.
bool wait_fd(int fd, short events, std::chrono::milliseconds limit) {
  pollfd entry{.fd = fd, .events = events, .revents = 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  // A hang-up or socket error also counts as ready; the recv that follows then reports it.
  return ready > 0;
}

// Reads up to `size` bytes or one line; empty on timeout or error.
std::string read_line(int fd, std::size_t size, std::chrono::milliseconds limit) {
  std::string text;
  // The limit applies to each wait, not to the whole line. A peer that closes after "sho" leaves
  // that partial text, which fails the caller's comparison.
  while (text.size() < size && text.find('\n') == std::string::npos) {
    if (!wait_fd(fd, POLLIN, limit)) break;
    char buffer[16];
    const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// A send may take only part of the text, so the rest is sent in further rounds. MSG_NOSIGNAL makes
// a closed peer an error return; without it SIGPIPE could end the process.
bool send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The second start's request: true once the first instance answered it
// within `limit`. A holder that takes no request any more (it is in its
// final exit, or its listener is not there yet) gives no answer; when it
// ends, the queued connection is dropped and the wait ends early.
bool ask_first_instance(const std::filesystem::path& socket_path,
                        std::chrono::milliseconds limit) {
  const auto address = socket_address(socket_path);
  if (!address) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool answered = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0 &&
      send_all(fd, kShowRequest)) {
    answered = read_line(fd, kShowAnswer.size(), limit) == kShowAnswer;
  }
  ::close(fd);
  return answered;
}

Result<int> listen_on(const std::filesystem::path& socket_path) {
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(os_error_here("socket", errno));
  // We hold the lock, so a socket file left here is a dead instance's.
  ::unlink(socket_path.c_str());
  // The mask makes the socket file accessible to its owner only from the moment bind creates it.
  // It applies to the whole process, so it is put back at once.
  const mode_t old_mask = ::umask(0077);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 8) != 0) {
    // bind's errno was saved before umask and unlink-free cleanup could disturb it; when bind
    // succeeded, the failure is listen's and errno is still current.
    const int code = bound != 0 ? bind_errno : errno;
    ::close(fd);
    return std::unexpected(os_error_here(socket_path.string(), code));
  }
  return fd;
}

}  // namespace

Result<std::filesystem::path> private_runtime_folder(std::string_view runtime_dir,
                                                     std::string_view app_id) {
  std::filesystem::path folder;
  if (!runtime_dir.empty()) {
    folder = std::filesystem::path(runtime_dir) / app_id;
  } else {
    folder =
        std::filesystem::path("/tmp") / (std::string(app_id) + "-" + std::to_string(::getuid()));
  }
  // Creates only the last path component, so the parent must exist. EEXIST is accepted because the
  // checks below judge whatever is there.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(os_error_here(folder.string(), errno));
  }
  struct stat info {};
  // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below.
  if (::lstat(folder.c_str(), &info) != 0) {
    return std::unexpected(os_error_here(folder.string(), errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) {
    return std::unexpected(Error{folder.string() + ": not a private folder of this user"});
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(os_error_here(folder.string(), errno));
  }
  return folder;
}

InstanceServer::InstanceServer(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

// The lock is released last: if it went first, a new holder could bind its socket and have the
// file deleted here.
InstanceServer::~InstanceServer() {
  // Still holding the lock, so the file is ours to remove.
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

bool InstanceServer::serve_one() {
  // The listening socket is non-blocking, so a connection that has vanished gives false instead of
  // stalling the main loop. On Linux the accepted socket does not inherit that mode.
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  bool asked = false;
  ucred peer{};
  socklen_t length = sizeof(peer);
  // The peer's user is checked before anything is read; a connection from another user is closed
  // unanswered.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof(peer) &&
      peer.uid == ::getuid()) {
    if (read_line(fd, kShowRequest.size(), 1s) == kShowRequest) {
      // Set before the answer goes out, so a requester that has already left still gets the window
      // shown.
      asked = true;
      (void)send_all(fd, kShowAnswer);
    }
  }
  ::close(fd);
  return asked;
}

Result<InstanceClaim> claim_instance(const std::filesystem::path& folder,
                                     std::chrono::milliseconds limit) {
  const auto lock_path = folder / kInstanceLockFile;
  const auto socket_path = folder / kInstanceSocketFile;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return std::unexpected(os_error_here(lock_path.string(), errno));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      auto listen_fd = listen_on(socket_path);
      if (!listen_fd) {
        ::close(lock_fd);
        return std::unexpected(listen_fd.error());
      }
      return InstanceClaim{std::make_unique<InstanceServer>(lock_fd, *listen_fd, socket_path)};
    }
    const int lock_errno = errno;
    ::close(lock_fd);
    if (lock_errno != EWOULDBLOCK) {
      return std::unexpected(os_error_here(lock_path.string(), lock_errno));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (ask_first_instance(socket_path, std::max(left, 1ms))) return InstanceClaim{};
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected(
          Error{"the running instance does not answer on " + socket_path.string()});
    }
    std::this_thread::sleep_for(50ms);
  }
}

DataFolderLock::~DataFolderLock() { ::close(fd_); }

Result<std::unique_ptr<DataFolderLock>> lock_data_folder(const std::filesystem::path& data_dir,
                                                         std::chrono::milliseconds limit) {
  const auto lock_path = data_dir / kInstanceLockFile;
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(os_error_here(lock_path.string(), errno));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_errno = errno;
    if (lock_errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      if (lock_errno == EWOULDBLOCK) {
        return std::unexpected(
            Error{"another instance runs on the data folder " + data_dir.string()});
      }
      return std::unexpected(os_error_here(lock_path.string(), lock_errno));
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::make_unique<DataFolderLock>(fd);
}

}  // namespace vantrel::shell
