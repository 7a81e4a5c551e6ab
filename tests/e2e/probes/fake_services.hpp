#pragma once
// Local stand-ins for the public IP services: one plain-HTTP and one HTTPS
// server on 127.0.0.1 (python3's http.server, a thread per request), both
// answering from one routes table that tests change at any time, and both
// writing "start <path>" and "end <path>" lines to one request log.

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/geo/ip_services.hpp"
#include "support/engine_harness.hpp"

namespace vantrel::test {

class FakeServices {
 public:
  explicit FakeServices(const std::filesystem::path& folder);
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // field-filter http://127.0.0.1:<p>/ff; error-flag, code-only and IP-echo
  // https://127.0.0.1:<q>/ef, /co and /echo.
  IpServiceAddresses addresses() const;
  // The authority that signed the HTTPS server's certificate.
  std::string ca_file() const { return certificates_.ca_cert.string(); }
  std::uint16_t http_port() const { return http_.port; }
  std::uint16_t https_port() const { return https_.port; }

  // Answers GET `path` (with its query) with `status` and `body` after
  // `delay_seconds`. Unrouted paths get 404 with "{}".
  void route(const std::string& path, int status, const std::string& body,
             double delay_seconds = 0);
  void clear_routes();

  // The paths of the requests in the order they arrived.
  std::vector<std::string> requests() const;
  // Every log line ("start <path>" / "end <path>") in order.
  std::vector<std::string> log_lines() const;
  void clear_log();

 private:
  struct Server {
    FILE* pipe = nullptr;
    pid_t pid = -1;
    std::uint16_t port = 0;
  };
  Server start(bool tls);
  void write_routes();

  std::filesystem::path folder_;
  TestCertificates certificates_;
  std::filesystem::path routes_file_;
  std::filesystem::path log_file_;
  std::string routes_json_ = "{}";
  Server http_;
  Server https_;
};

// The engine as a plain HTTP proxy on 127.0.0.1:`port`, writing its access
// log to `access_log`.
Result<EngineProcess> start_http_proxy_engine(const std::filesystem::path& folder,
                                              std::uint16_t port,
                                              const std::filesystem::path& access_log);

// The access log once it names every one of `targets` (the engine writes it
// asynchronously), or what it holds after 20 s.
std::string access_log_naming(const std::filesystem::path& access_log,
                              const std::vector<std::string>& targets);

}  // namespace vantrel::test
