/*
 * Sets up and tears down what a connect test runs in: a temporary folder tree, a copy of the fake
 * engine, two loopback nodes and a pair of unused ports. Tests steer the engine through a mode
 * file and watch it through its starts file, the written configuration and the log. Teardown stops
 * the connection, waits for background work and then deletes the tree.
 */
#include "unit/connection/connection_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/connection/connect.hpp"

namespace vantrel::test_support {

std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which makes the kernel choose a free one at bind; getsockname then reads the
  // choice back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

PortHolder::PortHolder(std::uint16_t port, bool ipv6) {
  fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int bound = -1;
  if (ipv6) {
    // Keeps the socket to IPv6 alone, so that holding the port there does not claim it for IPv4.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Listening lets clients connect although nobody accepts. If bind or listen fails, fd_ becomes
  // -1, which the destructor skips.
  if (bound != 0 || ::listen(fd_, 512) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

Node socks_node(std::string id, std::string name) {
  Node node;
  node.id = std::move(id);
  node.name = std::move(name);
  node.protocol = Protocol::Socks5;
  node.address = "127.0.0.1";
  node.port = 1080;
  return node;
}

ConnectionBench::ConnectionBench(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string pattern = std::filesystem::temp_directory_path() / "vantrel-conn-XXXXXX";
  root_ = mkdtemp(pattern.data());
  data_dir_ = root_ / "data";
  engine_dir_ = root_ / "engine";
  std::filesystem::create_directories(data_dir_);
  std::filesystem::create_directories(engine_dir_);
  std::filesystem::copy_file(FAKE_ENGINE_PATH, engine_dir_ / "xray-core");
  std::ofstream(engine_dir_ / "geoip.dat") << "rules";

  state_->data_dir = data_dir_;
  state_->system_proxy = proxy_;
  state_->tray = tray_;
  state_->engine = EngineLocation{
      .sidecar = engine_dir_ / "xray-core", .resource_dir = engine_dir_, .exe_dir = engine_dir_};
  Settings settings;
  settings.socks_port = unused_port();
  // unused_port closes its socket before returning, so a second call may give the same number
  // again.
  do {
    settings.http_port = unused_port();
  } while (settings.http_port == settings.socks_port);
  *state_->settings->lock() = settings;
  *state_->nodes->lock() = {socks_node("node-a", "Alpha"), socks_node("node-b", "Beta")};
  runtime_ = std::make_unique<Runtime>(clock_);
}

// The stop comes first, so that work waiting for the engine's exit can end and join returns.
// Removal errors are ignored.
ConnectionBench::~ConnectionBench() {
  conn_stop(*state_);
  runtime_->join();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

void ConnectionBench::set_engine_mode(const std::string& mode) {
  std::ofstream(engine_dir_ / "fake-engine-mode") << mode << "\n";
}

// Counts lines; a file that does not exist gives 0, which is how tests see that no engine ran.
int ConnectionBench::engine_starts() const {
  std::ifstream in(engine_dir_ / "fake-engine-starts");
  std::string line;
  int count = 0;
  while (std::getline(in, line)) ++count;
  return count;
}

bool ConnectionBench::logged(std::string_view line) const { return count_logged(line) > 0; }

// Compares whole lines: "fake engine 1" would not match "fake engine 1 starting".
std::size_t ConnectionBench::count_logged(std::string_view line) const {
  const auto lines = log_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::string ConnectionBench::engine_config() const {
  std::ifstream in(data_dir_ / "runtime" / "xray-config.json");
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Polls in real time, whatever clock the bench was given.
bool ConnectionBench::eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look, in case the condition came true during the final sleep.
  return done();
}

}  // namespace vantrel::test_support
