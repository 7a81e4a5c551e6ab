// Temporary folders, loopback ports and the loopback HTTP server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "support/engine_harness.hpp"
#include "support/loopback_socket.hpp"

namespace vantrel::test {
namespace detail {

// Port and address are stored in network byte order, as the socket calls expect them.
sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A listening socket on 127.0.0.1:0; the kernel picks the port.
int listen_on_free_port(int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  sockaddr_in address = loopback_address(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0) {
    // Saved first because close() may overwrite errno before the exception is built.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "bind/listen on 127.0.0.1");
  }
  return fd;
}

// After a bind to port 0, getsockname() is the way to learn which port the kernel chose.
std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace detail

namespace {

using detail::bound_port;
using detail::listen_on_free_port;
using detail::loopback_address;

// The first port of the kernel's ephemeral range (outgoing connections).
int ephemeral_range_start() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  // Stays in force when the file cannot be opened. Text that is not a number makes `low` 0, which
  // the check below turns back into 32768.
  int low = 32768;
  range >> low;
  // The lower limit keeps the caller's span positive: a start of 2049 still leaves ports 1024 to
  // 2048 to choose from.
  return low > 2048 ? low : 32768;
}

// True when nobody holds the port: a bind without SO_REUSEPORT fails even
// against an engine that bound it with SO_REUSEPORT.
bool plain_bind_succeeds(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = loopback_address(port);
  // The socket is closed again right away, so this is a momentary answer; the lock file is what
  // keeps other users of reserve_loopback_port() off the port afterwards.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

}  // namespace

std::filesystem::path xray_core_program() { return VANTREL_TEST_XRAY_CORE; }
std::filesystem::path rule_data_dir() { return VANTREL_TEST_RULE_DATA_DIR; }

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and afterwards `pattern`
  // holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // The overload with an error code does not throw for file system errors, which would end the
  // program if they left a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// The source keeps -1, so the lock descriptor has one owner and is closed once.
PortLease::PortLease(PortLease&& other) noexcept
    : port_(std::exchange(other.port_, 0)), lock_fd_(std::exchange(other.lock_fd_, -1)) {}

PortLease& PortLease::operator=(PortLease&& other) noexcept {
  if (this != &other) {
    // Closing the descriptor releases the lock on the port held before. The lock file itself stays
    // on disk for later reservations.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    port_ = std::exchange(other.port_, 0);
    lock_fd_ = std::exchange(other.lock_fd_, -1);
  }
  return *this;
}

PortLease::~PortLease() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

PortLease reserve_loopback_port() {
  const int ephemeral_low = ephemeral_range_start();
  // With an ephemeral range starting at 32768 the candidates are 20768 to 32767, so `span` is
  // 12000.
  const int low = std::max(1024, ephemeral_low - 12000);
  const int span = ephemeral_low - low;
  // A fixed name, unlike a TempDir, because test processes running in parallel must meet at the
  // same lock files.
  const std::filesystem::path locks = std::filesystem::temp_directory_path() / "vantrel-test-ports";
  std::error_code ignored;
  std::filesystem::create_directories(locks, ignored);
  // A random start spreads parallel processes over the range, so they seldom compete for the same
  // first ports.
  const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
  for (int offset = 0; offset < span; ++offset) {
    // The modulo wraps the scan so each candidate is tried once: from a start of 11999, offset 0
    // gives 32767 and offset 1 gives 20768.
    const auto port = static_cast<std::uint16_t>(low + (start + offset) % span);
    const std::string lock_path = (locks / (std::to_string(port) + ".lock")).string();
    // O_CLOEXEC keeps the descriptor out of spawned engines; an inherited copy would hold the lock
    // after the lease has ended.
    const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) continue;
    // flock conflicts between separate opens, in this process and others.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0 && plain_bind_succeeds(port)) {
      // The lock is taken before the bind is probed, so two callers cannot both find the same port
      // free. The lease takes over the open descriptor and with it the lock.
      return PortLease(port, lock_fd);
    }
    ::close(lock_fd);
  }
  throw std::runtime_error("no free loopback port below the ephemeral range");
}

std::uint16_t free_loopback_port() {
  PortLease lease = reserve_loopback_port();
  const std::uint16_t port = lease.port();
  // Kept until the process ends, when the kernel drops the lock.
  static std::mutex kept_mutex;
  static std::vector<PortLease> kept;
  // Guards `kept` against tests that ask for ports from several threads; the slower reservation is
  // done before it is taken.
  std::lock_guard lock(kept_mutex);
  kept.push_back(std::move(lease));
  return port;
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Each attempt uses a new socket, since POSIX leaves the state of a socket unspecified after a
    // failed connect.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopback_address(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    if (connected) return true;
    // Tested after the attempt, so even a zero timeout tries once. With 50 ms the attempts fall at
    // about 0, 20, 40 and 60 ms, and the last one ends the wait.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // For a file that could not be opened this inserts nothing, which gives the empty result.
  text << in.rdbuf();
  return text.str();
}

LoopbackHttpServer::LoopbackHttpServer(std::string body) : body_(std::move(body)) {
  listener_ = listen_on_free_port(16);
  port_ = bound_port(listener_);
  // Started last, when the listener and port that serve() and url() use are set. Clients may
  // connect even before the thread runs, as the kernel queues them from listen() on.
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  stopping_ = true;
  // The listener is closed after the join because serve() still polls it until it sees
  // `stopping_`.
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackHttpServer::serve() {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
  while (!stopping_) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle server takes to notice `stopping_`; a time-out
    // simply goes round the loop again.
    if (::poll(&waiting, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Limits each recv to 2 s, so a client that connects and sends nothing cannot block later
    // clients or the destructor for good.
    timeval limit{2, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Reads the request head; the body of a GET is empty.
    std::string request;
    char buffer[4096];
    // A head may arrive in several pieces, so the end marker is sought in all that was collected.
    // The size limit stops a client that never sends it.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    // A connection closed or timed out before its head was complete gets no answer and is not
    // counted, as happens with the bare connects of wait_for_port().
    if (request.find("\r\n\r\n") != std::string::npos) {
      // Counted before answering, so a client that has its answer sees it.
      ++requests_;
      std::size_t sent = 0;
      // send() may take just part of the answer, so the rest is sent from where it stopped.
      // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
      // test.
      while (sent < answer.size()) {
        const ssize_t put =
            ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
      }
    }
    ::close(client);
  }
}

}  // namespace vantrel::test
