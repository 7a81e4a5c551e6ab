#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for subscription tests. One thread
// accepts and serves connections one after the other; the handler sees the
// request head and returns the raw response bytes, or nothing to hold the
// connection open without ever answering (until the server stops).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class LoopbackHttpServer {
 public:
  // `request_head`: the request line and headers, up to the blank line.
  using Handler = std::function<std::optional<std::string>(const std::string& request_head)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<std::string> request_heads();

  // A complete response with Content-Length.
  static std::string response(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = {});

 private:
  void serve();

  Handler handler_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> heads_;
  std::vector<int> held_;
  std::thread thread_;
};

}  // namespace vantrel::test
