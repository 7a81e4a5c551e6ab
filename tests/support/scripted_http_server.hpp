#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for the subscription and update tests.
// One thread accepts and serves connections one after the other; the handler
// sees the request head and returns the raw response bytes, or nothing to hold
// the connection open without ever answering (until the server stops). A
// reply may also hold the connection open after its bytes (a stalled body).

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel::test {

struct HttpReply {
  HttpReply(std::string bytes_, bool hold_open_ = false)  // NOLINT: a plain reply converts
      : bytes(std::move(bytes_)), hold_open(hold_open_) {}
  std::string bytes;
  // Keep the connection open after the bytes instead of closing it.
  bool hold_open;
};

class ScriptedHttpServer {
 public:
  // `request_head`: the request line and headers, up to the blank line.
  using Handler = std::function<std::optional<HttpReply>(const std::string& request_head)>;

  explicit ScriptedHttpServer(Handler handler);
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;
  std::vector<std::string> request_heads();

  // A complete response with Content-Length.
  static std::string response(int status, std::string_view reason, std::string_view body,
                              std::string_view extra_headers = {});
  // The request target ("/latest.json?t=1") of a request head.
  static std::string request_target(const std::string& request_head);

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
