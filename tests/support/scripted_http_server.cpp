#include "support/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace vantrel::test {
namespace {

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client gave up (a refused oversize body, a time-out)
    sent += static_cast<std::size_t>(n);
  }
}

std::string read_head(int fd) {
  // A client that never finishes its head cannot stall the server for good.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string head;
  char buffer[4096];
  // Reads on until the blank line has arrived, the size limit is reached or recv gives up; bytes
  // after the head that came along are cut off below.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a blank line find() gives npos, so an unfinished head is returned as far as it came.
  return head.substr(0, head.find("\r\n\r\n"));
}

}  // namespace

ScriptedHttpServer::ScriptedHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listen_fd_ < 0 ||
      ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("loopback server could not listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // The thread starts once the listener, the pipe and the port are ready, since serve() uses the
  // first two without a lock.
  thread_ = std::thread([this] { serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  const char stop = 1;
  [[maybe_unused]] const ssize_t n = ::write(stop_pipe_[1], &stop, 1);
  // Waits for a request in progress, handler included. After it, `held_` can be read without a
  // lock because the thread that fills it is gone.
  thread_.join();
  for (int fd : held_) ::close(fd);
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string ScriptedHttpServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<std::string> ScriptedHttpServer::request_heads() {
  // Returns a copy made under the lock, as the server thread may append while the test looks at
  // the list.
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

std::string ScriptedHttpServer::response(int status, std::string_view reason, std::string_view body,
                                         std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
  // Inserted as it is, so each extra header must bring its own "\r\n"; the line after this one
  // adds the blank line that ends the head.
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

std::string ScriptedHttpServer::request_target(const std::string& request_head) {
  const std::size_t first = request_head.find(' ');
  if (first == std::string::npos) return {};
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so 10 - 3 - 1 = 6 characters from index
  // 4 give "/a?b=1". Without a second space the rest of the head is returned.
  const std::size_t second = request_head.find(' ', first + 1);
  return request_head.substr(first + 1,
                             second == std::string::npos ? std::string::npos : second - first - 1);
}

void ScriptedHttpServer::serve() {
  for (;;) {
    // Waiting without a time limit works because the pipe is polled too and wakes the thread when
    // the destructor writes to it.
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a stop wins over clients that are still queued.
    if (fds[1].revents != 0) return;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::string head = read_head(client);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the handler runs, so a client that has its reply finds its request in
      // request_heads().
      heads_.push_back(head);
    }
    // Called on the server thread with the mutex released, so a handler may itself call
    // request_heads().
    const std::optional<HttpReply> reply = handler_(head);
    if (reply) send_all(client, reply->bytes);
    if (!reply || reply->hold_open) {
      // Leaves the client waiting on an open connection, as a stalled server would, while the loop
      // goes on to serve others.
      held_.push_back(client);
      continue;
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
  }
}

}  // namespace vantrel::test
