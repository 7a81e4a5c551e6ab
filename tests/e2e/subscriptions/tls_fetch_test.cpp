// The HTTP client verifies TLS peers: a server whose certificate no trusted
// authority signed is refused, even on loopback; and a thread loads the
// trusted authorities once for all its requests.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/http/http_fetch.hpp"
#include "support/engine_harness.hpp"
#include "support/loopback_socket.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the test's temporary folder, named `name` and this
// process, holding list.txt with `list` in it: what a LoopbackHttpsServer
// serves.
fs::path served_folder(const std::string& name, const char* list) {
  const fs::path folder = fs::path(::testing::TempDir()) / (name + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::FILE* body = std::fopen((folder / "list.txt").c_str(), "w");
  std::fputs(list, body);
  std::fclose(body);
  return folder;
}

// An HTTPS server on 127.0.0.1 (python3's http.server behind ssl), serving the
// folder it runs in with a certificate signed by a throw-away authority. It
// closes every connection and resumes no TLS session, so each request
// verifies the certificate anew.
class LoopbackHttpsServer {
 public:
  explicit LoopbackHttpsServer(const fs::path& folder) {
    auto certs = test::make_test_certificates(folder);
    if (!certs) {
      ADD_FAILURE() << certs.error().message;
      return;
    }
    ca_cert_ = certs->ca_cert;
    const std::string script =
        "import http.server,ssl\n"
        "s=http.server.HTTPServer(('127.0.0.1',0),http.server.SimpleHTTPRequestHandler)\n"
        "c=ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "c.num_tickets=0\n"
        "c.options|=ssl.OP_NO_TICKET\n"
        "c.load_cert_chain('" +
        certs->server_cert.string() + "','" + certs->server_key.string() +
        "')\n"
        "s.socket=c.wrap_socket(s.socket,server_side=True)\n"
        "print(s.server_port,flush=True)\n"
        "s.serve_forever()\n";
    const fs::path script_file = folder / "https_server.py";
    FILE* out = std::fopen(script_file.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
    const std::string command =
        "cd '" + folder.string() + "' && echo $$ && exec python3 -u '" + script_file.string() + "'";
    pipe_ = popen(command.c_str(), "r");
    if (pipe_ == nullptr || std::fscanf(pipe_, "%d %hu", &pid_, &port_) != 2) {
      ADD_FAILURE() << "the HTTPS server did not start";
    }
  }
  ~LoopbackHttpsServer() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
    if (pipe_ != nullptr) pclose(pipe_);
  }
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The authority that signed the server's certificate.
  const fs::path& ca_cert() const { return ca_cert_; }

 private:
  fs::path ca_cert_;
  FILE* pipe_ = nullptr;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// An HTTP proxy on 127.0.0.1 that serves CONNECT only, one tunnel after the
// other, to a port on 127.0.0.1.
class ConnectProxy {
 public:
  ConnectProxy() : listen_fd_(test::detail::listen_on_free_port(4)) {
    if (::pipe(stop_) != 0) ADD_FAILURE() << "pipe";
    thread_ = std::thread([this] { serve(); });
  }
  ~ConnectProxy() {
    (void)::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listen_fd_, stop_[0], stop_[1]}) ::close(fd);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(test::detail::bound_port(listen_fd_));
  }
  int tunnels() const { return tunnels_; }

 private:
  // Whether `fd` became readable before the proxy was stopped.
  bool readable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
  }

  void serve() {
    while (readable(listen_fd_)) {
      const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      tunnel(client);
      ::close(client);
    }
  }

  void tunnel(int client) {
    std::string head;
    char buffer[16 * 1024];
    while (head.find("\r\n\r\n") == std::string::npos && readable(client)) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string prefix = "CONNECT 127.0.0.1:";
    if (!head.starts_with(prefix)) return;
    const auto port = static_cast<std::uint16_t>(std::stoi(head.substr(prefix.size())));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = test::detail::loopback_address(port);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(server);
      return;
    }
    ++tunnels_;
    const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    (void)::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    while (::poll(fds, 3, -1) > 0 && fds[2].revents == 0) {
      bool closed = false;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (got <= 0 || ::send(fds[1 - i].fd, buffer, static_cast<std::size_t>(got),
                               MSG_NOSIGNAL) != got) {
          closed = true;
        }
      }
      if (closed) break;
    }
    ::close(server);
  }

  int listen_fd_;
  int stop_[2] = {-1, -1};
  std::atomic<int> tunnels_{0};
  std::thread thread_;
};

// Through a proxy's tunnel only the server's head is an answer's head: the
// proxy's own answer to CONNECT is neither judged as a status nor reported.
TEST(SubscriptionTls, ThroughATunnelOnlyTheServersHeadIsJudged) {
  const fs::path folder = served_folder("tls-tunnel-", "listed\n");
  LoopbackHttpsServer server(folder);
  ASSERT_NE(server.port(), 0);
  ASSERT_TRUE(test::wait_for_port(server.port(), std::chrono::seconds(10)));
  ConnectProxy proxy;

  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  for (const Case& c : {Case{"/list.txt", 200, "listed\n"}, Case{"/missing", 404, ""}}) {
    SCOPED_TRACE(c.path);
    FetchOptions options;
    options.total_timeout = std::chrono::seconds(30);
    options.ca_file = server.ca_cert().string();
    options.proxy = proxy.url();
    options.stop_at_failing_status = true;
    std::vector<long> heads;
    options.on_head = [&heads](long status) { heads.push_back(status); };
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + c.path;
    const auto response = http_get(url, options);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(heads, std::vector<long>{c.status});
  }
  EXPECT_GE(proxy.tunnels(), 1);
  fs::remove_all(folder);
}

TEST(SubscriptionTls, UntrustedCertificateIsRefused) {
  const fs::path folder = served_folder("tls-", "trojan://secret@b.example:443#B\n");
  LoopbackHttpsServer server(folder);
  ASSERT_NE(server.port(), 0);
  ASSERT_TRUE(test::wait_for_port(server.port(), std::chrono::seconds(10)));

  // The server itself works: a client that skips verification gets the list.
  {
    const std::string command =
        "curl -sk --noproxy '*' https://127.0.0.1:" + std::to_string(server.port()) + "/list.txt";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    pclose(pipe);
    EXPECT_EQ(std::string(buffer, got), "trojan://secret@b.example:443#B\n");
  }

  FetchOptions options;
  options.total_timeout = std::chrono::milliseconds(5000);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const std::string url =
        "https://" + std::string(host) + ":" + std::to_string(server.port()) + "/list.txt";
    const auto response = http_get(url, options);
    ASSERT_FALSE(response.has_value()) << "fetched status " << response->status;
    EXPECT_EQ(response.error().message.find(url), std::string::npos) << "the URL leaked";
    EXPECT_FALSE(response.error().message.empty());
  }
  fs::remove_all(folder);
}

// Loading the authorities costs more CPU than a failing request does, and
// the geo lookups make thousands: a thread keeps the store it has loaded.
// Seen here by replacing the file with an unrelated authority after the
// first request: the same thread still trusts the server (on a new TLS
// connection, verified anew), a new thread reads the file afresh and refuses
// it.
TEST(SubscriptionTls, AThreadLoadsTheTrustedAuthoritiesOnce) {
  const fs::path folder = served_folder("tls-ca-", "listed\n");
  fs::create_directories(folder / "other");
  LoopbackHttpsServer server(folder);
  ASSERT_NE(server.port(), 0);
  ASSERT_TRUE(test::wait_for_port(server.port(), std::chrono::seconds(10)));
  const auto other = test::make_test_certificates(folder / "other");
  ASSERT_TRUE(other) << other.error().message;

  const fs::path trusted = folder / "trusted.pem";
  fs::copy_file(server.ca_cert(), trusted);
  FetchOptions options;
  options.total_timeout = std::chrono::milliseconds(5000);
  options.ca_file = trusted.string();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/list.txt";

  std::thread([&] {
    const auto first = http_get(url, options);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->body, "listed\n");
    fs::copy_file(other->ca_cert, trusted, fs::copy_options::overwrite_existing);
    const auto again = http_get(url, options);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->body, "listed\n");
  }).join();
  std::thread([&] {
    const auto fresh = http_get(url, options);
    EXPECT_FALSE(fresh.has_value()) << "fetched status " << fresh->status;
  }).join();
  fs::remove_all(folder);
}

// The system's authorities are taken from its folder alone only when the
// folder is in the hashed form a connection can look issuers up in.
TEST(SubscriptionTls, AFolderOfAuthoritiesCountsWhenItHoldsHashedNames) {
  const fs::path root = fs::path(::testing::TempDir()) / ("tls-dir-" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    const char* label;
    std::vector<const char*> files;
    bool hashed;
  };
  const Case cases[] = {
      {"empty", {}, false},
      {"a bundle only", {"ca-certificates.crt", "README"}, false},
      {"hashed", {"ca-certificates.crt", "0a1b2c3d.0", "0a1b2c3d.1"}, true},
      {"a second hash only", {"0a1b2c3d.1"}, false},
      {"upper-case hex", {"0A1B2C3D.0"}, false},
      {"too short", {"0a1b2c3.0"}, false},
      {"a revocation list", {"0a1b2c3d.r0"}, false},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const fs::path folder = root / test_case.label;
    fs::create_directories(folder);
    for (const char* file : test_case.files) std::fclose(std::fopen((folder / file).c_str(), "w"));
    EXPECT_EQ(is_hashed_authority_folder(folder.string()), test_case.hashed);
  }
  EXPECT_FALSE(is_hashed_authority_folder((root / "missing").string()));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vantrel
