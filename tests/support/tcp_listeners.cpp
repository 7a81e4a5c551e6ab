// Loopback TCP listeners for connect tests.
#include "support/tcp_listeners.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "support/loopback_socket.hpp"

namespace vantrel::test {
namespace {

using detail::loopback_address;

// Returns the listening descriptor, which the caller owns, and hands back through `port` the
// number the bound socket got.
int listen_loopback(int backlog, std::uint16_t& port) {
  const int fd = detail::listen_on_free_port(backlog);
  port = detail::bound_port(fd);
  return fd;
}

// A non-blocking connect; true when it completed within `wait_ms`.
bool connect_within(int fd, std::uint16_t port, int wait_ms) {
  sockaddr_in address = loopback_address(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  // A non-blocking connect normally reports EINPROGRESS; another errno means it has already
  // failed.
  if (errno != EINPROGRESS) return false;
  pollfd waiting{fd, POLLOUT, 0};
  if (::poll(&waiting, 1, wait_ms) <= 0) return false;
  // A failed connect makes the socket ready as well, so readiness proves nothing; SO_ERROR holds
  // the outcome, 0 for success.
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0;
}

}  // namespace

OpenListener::OpenListener(bool accepting) {
  listener_ = listen_loopback(4096, port_);
  if (accepting) thread_ = std::thread([this] { serve(); });
}

OpenListener::~OpenListener() {
  // Must come before the join, as serve() leaves its loop only on this flag. The listener closes
  // last because the thread polls it until then. Without `accepting` there is no thread to join.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
}

void OpenListener::serve() {
  std::vector<pollfd> watched{{listener_, POLLIN, 0}};
  while (!stopping_) {
    // The 50 ms limit bounds how long a stop request waits when no client is active.
    if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
    // Walks from the back, so erasing entry i moves only entries already visited. Index 0 is the
    // listener and is never read or erased here.
    for (std::size_t i = watched.size(); i-- > 1;) {
      if (watched[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(watched[i].fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        bytes_ += static_cast<std::size_t>(got);
      } else {
        ::close(watched[i].fd);
        watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if ((watched[0].revents & POLLIN) != 0) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        // Joins the watch list after the scan, so its first bytes are read in a later round.
        ++accepted_;
        watched.push_back({client, POLLIN, 0});
      }
    }
  }
  // Clients that had not hung up by the time of the stop are still open here.
  for (std::size_t i = 1; i < watched.size(); ++i) ::close(watched[i].fd);
}

SilentListener::SilentListener() {
  listener_ = listen_loopback(0, port_);
  // Connections that complete fill the queue; the first one that does not
  // proves it full (its SYN is being dropped) and is kept too.
  for (int attempt = 0; attempt < 64; ++attempt) {
    // The number of connections a backlog of 0 lets through is left to the kernel, so the loop
    // probes for it, up to 64.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    // Stored before the connect, so the descriptor stays open whether or not the handshake
    // completes.
    fillers_.push_back(fd);
    if (!connect_within(fd, port_, 1000)) return;
  }
  throw std::runtime_error("the listen queue did not fill");
}

SilentListener::~SilentListener() {
  for (int fd : fillers_) ::close(fd);
  ::close(listener_);
}

}  // namespace vantrel::test
