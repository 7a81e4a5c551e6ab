#pragma once
// Test support for running the real proxy engine on loopback.
//
// The engine is Debian's v2ray presented as `xray-core` by a wrapper in the
// build tree (it drops the leading `run`, points v2ray at the rule data of its
// working folder, and rewrites `sockopt.dialerProxy` into v2ray's equivalent
// `proxySettings`). The rule data (`geoip.dat`, `geosite.dat`) is generated
// small at build time; its "private" set leaves out 127.0.0.0/8 and ::1 so
// that loopback targets are proxied, not blocked.
//
// Everything here touches only 127.0.0.1, uses a fresh temporary folder and
// fresh ports per caller, and may be used from tests that run in parallel.
// Failures are values (Result) carrying the engine's output where useful.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel::test {

// The `xray-core` wrapper executable in the build tree.
std::filesystem::path xray_core_program();
// The folder holding the generated `geoip.dat` and `geosite.dat`; start the
// engine with this as its working folder (or copy the two files).
std::filesystem::path rule_data_dir();

// A fresh folder under the system temporary folder, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A TCP port on 127.0.0.1 reserved for this process. Ports are taken below
// the kernel's ephemeral range (so no outgoing connection lands on them) and
// each is held by a lock file under the system temporary folder while the
// lease lives, because the engine binds with SO_REUSEPORT: two engines given
// the same port would both listen and share its connections silently. The
// port was free when reserved (a plain bind succeeded).
class PortLease {
 public:
  PortLease(std::uint16_t port, int lock_fd) : port_(port), lock_fd_(lock_fd) {}
  PortLease(PortLease&& other) noexcept;
  PortLease& operator=(PortLease&& other) noexcept;
  PortLease(const PortLease&) = delete;
  PortLease& operator=(const PortLease&) = delete;
  ~PortLease();

  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  int lock_fd_ = -1;
};
PortLease reserve_loopback_port();

// A reserved port whose lease lasts until the process ends (tests are short
// processes; use reserve_loopback_port() to hand a port back earlier).
std::uint16_t free_loopback_port();

// True once 127.0.0.1:`port` accepts a TCP connection, false after `timeout`.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout);

// A throw-away certificate authority and a server certificate it signed for
// DNS name "localhost" and IP 127.0.0.1 (both in subjectAltName), PEM files
// written into a folder. Point a client at `ca_cert` (for the engine:
// SSL_CERT_FILE=<ca_cert>) so that verification stays on and passes.
struct TestCertificates {
  std::filesystem::path ca_cert;
  std::filesystem::path server_cert;
  std::filesystem::path server_key;
};
Result<TestCertificates> make_test_certificates(const std::filesystem::path& folder);

// An HTTP/1.1 server on 127.0.0.1 (port chosen by the kernel) that answers
// every request with 200 and `body`, one connection at a time, on a thread of
// its own. Stops in its destructor.
class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::string body);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>".
  std::string url(std::string_view path = "/") const;
  // Requests answered so far.
  std::size_t request_count() const { return requests_.load(); }

 private:
  void serve();

  std::string body_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> requests_{0};
  std::thread thread_;
};

// GET `url` through `proxy` ("socks5h://127.0.0.1:<port>" or
// "http://127.0.0.1:<port>"), ignoring the proxy environment variables. Ok
// with the body of a 200 answer; any other outcome is an error text.
Result<std::string> fetch_through_proxy(
    const std::string& url, const std::string& proxy,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));

// How to start one engine.
struct EngineLaunch {
  // Holds the configuration file `<name>.json` and the output log `<name>.log`.
  std::filesystem::path folder{};
  std::string name = "engine";
  // The configuration text (written as it is).
  std::string config{};
  // Started in this folder; the engine reads its rule data from here.
  std::filesystem::path working_dir = rule_data_dir();
  // Ports on 127.0.0.1 that must accept connections before start() returns.
  std::vector<std::uint16_t> ports{};
  // "KEY=value" entries added to (or replacing those of) our environment.
  std::vector<std::string> environment{};
  std::chrono::milliseconds ready_timeout = std::chrono::seconds(5);
  // Normally the `xray-core` wrapper; the wrapper gets `run -config <file>`.
  std::filesystem::path program = xray_core_program();
};

// One running engine process. The destructor ends it (SIGTERM, then SIGKILL
// after a short grace) and reaps it; only this process's own pid is ever
// signalled, and never after it was reaped.
class EngineProcess {
 public:
  // Writes the configuration, starts `<program> run -config <file>` with
  // output to the log, and waits for the ports. Fails, with the engine's
  // output in the text, when it cannot start, exits early or a port stays shut.
  static Result<EngineProcess> start(EngineLaunch launch);

  EngineProcess(EngineProcess&& other) noexcept;
  EngineProcess& operator=(EngineProcess&& other) noexcept;
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;
  ~EngineProcess();

  pid_t pid() const { return pid_; }
  const std::filesystem::path& config_path() const { return config_path_; }
  // Everything the engine wrote to stdout and stderr so far.
  std::string output() const;
  // False once the process has exited (it is then reaped).
  bool running();
  // Ends and reaps the process; idempotent.
  void stop();

 private:
  EngineProcess() = default;

  pid_t pid_ = -1;
  std::filesystem::path config_path_;
  std::filesystem::path log_path_;
};

// A plain SOCKS5 server configuration (no users, UDP off) on 127.0.0.1:`port`
// whose traffic goes out directly; with a non-empty `access_log` every
// accepted connection is logged there (proof that traffic passed it).
json::SortedValue loopback_socks_server_config(std::uint16_t port,
                                               const std::filesystem::path& access_log = {});

// The test engine as that plain SOCKS5 server on a free loopback port: the
// far end a connect dials through.
struct LoopbackUpstream {
  EngineProcess engine;
  std::uint16_t port = 0;
};
Result<LoopbackUpstream> start_loopback_upstream(const std::filesystem::path& folder);

// The text of a file, or empty when it cannot be read.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace vantrel::test
