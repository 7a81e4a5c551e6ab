#pragma once
// Loopback TCP listeners for connect tests: one that completes handshakes
// (and can count the bytes clients send), and one whose accept queue is full
// so that further connection attempts get no answer at all.

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace vantrel::test {

// Listens on 127.0.0.1 (port chosen by the kernel) with a backlog of 4,096.
// With `accepting`, a thread accepts each connection and reads it to its end,
// counting connections and received bytes; without, handshakes complete in
// the kernel's queue and nothing is read.
class OpenListener {
 public:
  explicit OpenListener(bool accepting = true);
  ~OpenListener();
  OpenListener(const OpenListener&) = delete;
  OpenListener& operator=(const OpenListener&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t accepted() const { return accepted_.load(); }
  std::size_t bytes_received() const { return bytes_.load(); }

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> bytes_{0};
  std::thread thread_;
};

// Listens on 127.0.0.1 with a backlog of 0, never accepts, and fills its
// queue at construction; the kernel then drops every further SYN silently,
// so a connect to it runs into its time-out.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

}  // namespace vantrel::test
