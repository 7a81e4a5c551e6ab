/*
 * Runs a small SOCKS5 server on one thread, which polls the listener and its clients together.
 * Bytes gather per client until message_length() finds a whole message; the greeting is accepted,
 * the request refused, and the connection closed. Only the atomics are shared with other threads
 * while it runs, so the client map needs no lock.
 */
#include "offline_socks_node.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/loopback_socket.hpp"

namespace vantrel::bench {
namespace {

// How far one client has come, and what it sent that is not read yet.
struct Client {
  bool greeted = false;
  std::string pending;
};

// The length of the message at the front of `bytes` (the greeting before
// `greeted`, the request after), 0 while it is incomplete, -1 when it is not
// SOCKS5.
long message_length(const std::string& bytes, bool greeted) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.empty()) return 0;
  if (byte(0) != 5) return -1;
  // Can exceed what has arrived, which serve() checks: 05 02 gives 4 though two bytes are here.
  if (!greeted) return bytes.size() < 2 ? 0 : 2 + byte(1);
  // Five bytes, since a domain's length is in the fifth: "example.com" makes 4 + 1 + 11 + 2 = 18.
  if (bytes.size() < 5) return 0;
  switch (byte(3)) {
    case 1: return 4 + 4 + 2;
    case 3: return 4 + 1 + byte(4) + 2;
    case 4: return 4 + 16 + 2;
    default: return -1;
  }
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a vanished client into an error here; a SIGPIPE would end the whole
    // benchmark.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

// thread_ is declared last in the class, so all that serve() uses is initialised before it starts.
OfflineSocksNode::OfflineSocksNode()
    : listener_(test::detail::listen_on_free_port(256)),
      port_(test::detail::bound_port(listener_)),
      thread_([this] { serve(); }) {}

OfflineSocksNode::~OfflineSocksNode() {
  // Seen within about 100 ms, the poll timeout; the join comes before the close because serve()
  // still polls the listener.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void OfflineSocksNode::serve() {
  std::map<int, Client> clients;
  while (!stopping_) {
    std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
    for (const auto& [fd, client] : clients) watched.push_back({fd, POLLIN, 0});
    if (::poll(watched.data(), watched.size(), 100) <= 0) continue;
    if (watched[0].revents & POLLIN) {
      // Close-on-exec keeps a program spawned meanwhile from inheriting the socket and holding the
      // connection open.
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) clients[fd] = {};
    }
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if (watched[i].revents == 0) continue;
      const int fd = watched[i].fd;
      Client& client = clients[fd];
      char buffer[512];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      bool done = got <= 0;
      if (!done) client.pending.append(buffer, static_cast<std::size_t>(got));
      // One read may hold the greeting and the request together, or part of either; an unfinished
      // message waits in `pending`.
      while (!done) {
        const long length = message_length(client.pending, client.greeted);
        if (length == 0) break;
        if (length < 0 || static_cast<std::size_t>(length) > client.pending.size()) {
          done = length < 0;
          break;
        }
        client.pending.erase(0, static_cast<std::size_t>(length));
        if (!client.greeted) {
          client.greeted = true;
          // The explicit length keeps the zero byte, at which a plain C string would end.
          send_all(fd, std::string("\x05\x00", 2));  // no authentication
        } else {
          // Reply 3, network unreachable, with an empty bound address.
          send_all(fd, std::string("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10));
          ++answered_;
          done = true;
        }
      }
      if (done) {
        ::close(fd);
        clients.erase(fd);
      }
    }
  }
  for (const auto& [fd, client] : clients) ::close(fd);
}

}  // namespace vantrel::bench
