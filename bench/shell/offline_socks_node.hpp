#pragma once
// A SOCKS5 node that is up on a network that reaches nothing: it completes
// each client's greeting and answers every request "network unreachable" at
// once. The window benchmarks connect through it to see a working node on a
// machine kept off the Internet: every request through the engine fails
// quickly, and no byte leaves the loopback interface.

#include <atomic>
#include <cstdint>
#include <thread>

namespace vantrel::bench {

class OfflineSocksNode {
 public:
  // Listens on 127.0.0.1 (the kernel picks the port); throws
  // std::system_error when it cannot.
  OfflineSocksNode();
  ~OfflineSocksNode();
  OfflineSocksNode(const OfflineSocksNode&) = delete;
  OfflineSocksNode& operator=(const OfflineSocksNode&) = delete;

  std::uint16_t port() const { return port_; }
  // Requests answered so far.
  std::size_t answered() const { return answered_.load(); }

 private:
  void serve();

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> answered_{0};
  std::thread thread_;
};

}  // namespace vantrel::bench
