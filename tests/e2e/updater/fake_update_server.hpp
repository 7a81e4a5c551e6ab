#pragma once
// A fake update server on 127.0.0.1 (plain HTTP/1.1, or HTTPS through a
// python3 helper for the one TLS case). It listens on a leased port and
// answers each request from a route table keyed by path (the query is
// ignored); a route can also stall: never answer its head, or send the head
// and part of the body and then hold the connection open, so that a
// client's time limit decides.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/engine_harness.hpp"
#include "support/scripted_http_server.hpp"

namespace vantrel::test {

struct FakeRoute {
  int status = 200;
  std::string body;
  std::string extra_headers = {};  // "Name: value\r\n" lines
  enum class Stall { kNone, kBeforeHead, kMidBody } stall = Stall::kNone;
};

class FakeUpdateServer {
 public:
  FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  // Replaces the route of `path` (for example "/latest.json").
  void set(const std::string& path, FakeRoute route);
  std::uint16_t port() const { return server_.port(); }
  // "http://127.0.0.1:<port>".
  std::string base() const;
  // Request targets ("/latest.json?t=...") in arrival order.
  std::vector<std::string> targets();

 private:
  std::optional<HttpReply> answer(const std::string& request_head);

  std::mutex mutex_;
  std::map<std::string, FakeRoute> routes_;
  // Last: it serves from the routes above as soon as it is built.
  ScriptedHttpServer server_;
};

// An HTTPS server on 127.0.0.1 (python3's http.server behind ssl, with a
// certificate of a throw-away authority, on a leased port) serving the files
// of `folder`; every path under "/redirect/" answers 302 to `redirect_to`.
class FakeHttpsServer {
 public:
  FakeHttpsServer(const std::filesystem::path& folder, const std::string& redirect_to);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  // Empty when the server did not start.
  std::string base() const;
  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  PortLease lease_;
  std::filesystem::path ca_file_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A manifest text from key/value pairs already in JSON form, for example
// manifest_json({{"version", "\"0.2.0\""}, {"setup_size", "12"}}).
std::string manifest_json(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace vantrel::test
