// The whole connection with the real engine on loopback and the desktop's
// proxy setting in a private GSettings keyfile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "e2e/loopback_engine_test.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Name = ProxyValueName;

// A TCP connection to 127.0.0.1:`port`, open until destroyed.
class OpenConnection {
 public:
  // A failed connect does not throw; the outcome is kept in connected_ for the test to assert.
  explicit OpenConnection(std::uint16_t port)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The socket API expects both port and address in network byte order.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~OpenConnection() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  bool connected() const { return connected_; }
  // Sends `request` and returns the first bytes of the answer.
  std::string exchange(const std::string& request) {
    // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE, which
    // would end the test process.
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
    pollfd waiting{fd_, POLLIN, 0};
    // Waits at most five seconds. A timeout or a poll error gives an empty string, in which the
    // caller's search for a status code finds nothing.
    if (::poll(&waiting, 1, 5000) != 1) return {};
    char buffer[256];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Shared steps of the connection tests: setting a known user proxy, comparing against it later,
// looking up log lines and waiting with a time limit. The base constructors are inherited so that
// the fake-clock fixture can pass in its own clock.
class ConnectionE2e : public test::LoopbackEngineTest {
 protected:
  using LoopbackEngineTest::LoopbackEngineTest;

  // The snapshot follows the three writes, so the backup holds just the values that
  // expect_user_proxy() compares with; the literals in both methods must stay the same. A failed
  // ASSERT leaves only this method, not the calling test.
  void set_user_proxy() {
    ASSERT_TRUE(proxy_->write(Name::Enable, dword_value(1)));
    ASSERT_TRUE(proxy_->write(Name::Server, string_value("corp.example:3128")));
    ASSERT_TRUE(proxy_->write(Name::Override, string_value("<local>;intranet")));
    *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);
  }

  void expect_user_proxy() {
    EXPECT_EQ(proxy_->read(Name::Enable), dword_value(1));
    EXPECT_EQ(proxy_->read(Name::Server), string_value("corp.example:3128"));
    EXPECT_EQ(proxy_->read(Name::Override), string_value("<local>;intranet"));
  }

  // Matches whole lines, so callers must pass the complete text with its placeholders already
  // filled in.
  bool logged(std::string_view line) {
    const auto lines = state_->log_ring->all();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Polls every 20 ms for up to ten seconds of real time. The condition is evaluated once more at
  // the end, so a change during the last sleep still counts; `done` must therefore give the same
  // answer when called again after a success.
  static bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline && !done()) {
      std::this_thread::sleep_for(20ms);
    }
    return done();
  }

  Settings settings() { return state_->settings->snapshot(); }
};

// The port poll runs on a fake clock; the engines and the desktop setting
// stay real.
class ConnectionE2eFakeClock : public ConnectionE2e {
 protected:
  ConnectionE2eFakeClock() : ConnectionE2e(std::make_shared<ManualClock>()) {}
  // A reference dynamic_cast throws std::bad_cast if the runtime holds another kind of clock, so a
  // wrong setup shows at once.
  ManualClock& clock() { return dynamic_cast<ManualClock&>(runtime_.clock()); }
};

TEST_F(ConnectionE2e, ConnectCarriesTrafficThroughTheDesktopProxyAndStopRestores) {
  set_user_proxy();
  test::LoopbackHttpServer target("hello through the engine");

  const auto status = conn_start(state_, runtime_, "upstream");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->state, ConnState::Running);
  EXPECT_TRUE(test::wait_for_port(settings().socks_port, 1s));
  EXPECT_TRUE(test::wait_for_port(settings().http_port, 1s));

  // The desktop's proxy now points at the engine's HTTP port ...
  EXPECT_EQ(proxy_->read(Name::Enable), dword_value(1));
  const auto server = proxy_->read(Name::Server);
  ASSERT_TRUE(server.has_value());
  EXPECT_EQ(server->data, format_text("127.0.0.1:{}", settings().http_port));
  // ... and traffic sent there arrives.
  const auto body = test::fetch_through_proxy(target.url("/"), "http://" + server->data);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(*body, "hello through the engine");

  const ConnStatus stopped = conn_stop(*state_);
  EXPECT_EQ(stopped.state, ConnState::Idle);
  expect_user_proxy();
  EXPECT_FALSE(proxy_flag_present(state_->data_dir));
}

TEST_F(ConnectionE2e, EngineKilledFromOutsideRestoresTheProxyAndResetsTheStatus) {
  set_user_proxy();
  ASSERT_TRUE(conn_start(state_, runtime_, "upstream"));
  // Copies the handle out of the slot. The lock ends with this statement, so it is not held while
  // the test kills the engine and waits.
  const auto child = *state_->xray_child->lock();
  ASSERT_NE(child, nullptr);
  // SIGKILL cannot be caught, so the engine has no chance to react and the restoring must come
  // from our side.
  ASSERT_EQ(::kill(child->pid(), SIGKILL), 0);

  // Nothing in this thread handles the exit, so the test waits for the restore line before it
  // reads the status and the proxy.
  ASSERT_TRUE(eventually([&] { return logged(texts::kXrayExitRestored); }));
  // A process ended by a signal has no exit code; the line carries "None" in that place.
  EXPECT_TRUE(logged(format_text(texts::kXrayExitLog, "None")));
  EXPECT_EQ(state_->conn.snapshot().state, ConnState::Idle);
  expect_user_proxy();
}

// An engine ended while a client was still connected leaves that
// connection closing on its port; the next connect must not take the port
// for a foreign program's.
TEST_F(ConnectionE2e, ReconnectRightAfterAStopWithAnOpenClientConnection) {
  set_user_proxy();
  test::LoopbackHttpServer target("kept open");
  const std::string authority = "127.0.0.1:" + std::to_string(target.port());
  ASSERT_TRUE(conn_start(state_, runtime_, "upstream"));
  {
    // The inner scope keeps the client open across the stop and closes it only after the port has
    // stopped answering, just before the second connect.
    OpenConnection client(settings().http_port);
    ASSERT_TRUE(client.connected());
    // A tunnel through the engine, so the engine holds the connection open.
    EXPECT_NE(
        client.exchange("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n")
            .find(" 200 "),
        std::string::npos);
    conn_stop(*state_);
    ASSERT_TRUE(eventually([&] { return !test::wait_for_port(settings().http_port, 50ms); }));
  }
  const auto again = conn_start(state_, runtime_, "upstream");
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(again->state, ConnState::Running);
  // A successful start alone could hide a round of port cleaning, so the log is checked as well.
  EXPECT_FALSE(
      logged(format_text(texts::kPortsBusyCleaning, settings().socks_port, settings().http_port)));
}

TEST_F(ConnectionE2eFakeClock, PortHeldByAForeignProgramGivesTheTakenText) {
  // A second engine process plays the foreign program. It holds only the SOCKS port, yet the
  // expected text names both ports.
  auto holder = test::EngineProcess::start(
      {.folder = upstream_dir_.path(),
       .name = "holder",
       .config = test::loopback_socks_server_config(settings().socks_port).dump(),
       .ports = {settings().socks_port}});
  ASSERT_TRUE(holder.has_value()) << holder.error().message;
  const auto status = conn_start(state_, runtime_, "upstream");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message,
            format_text(texts::kPortsTaken, settings().socks_port, settings().http_port));
  // The failed start must leave the holder alive and the desktop setting unwritten; this test
  // never sets Enable itself, so the read has no value.
  EXPECT_TRUE(holder->running());
  EXPECT_FALSE(proxy_->read(Name::Enable).has_value());
  // Twelve polls after the cleanup, 150 ms apart.
  EXPECT_EQ(clock().slept(), 12 * 150ms);
}

// Stages a crash without ending a process: the proxy is on and the flag is written, but no stop
// follows before the recovery runs.
TEST_F(ConnectionE2e, CrashFlagAtStartSwitchesTheProxyOff) {
  ASSERT_TRUE(enable_system_proxy(*proxy_, settings().http_port));
  write_proxy_flag(state_->data_dir);
  recover_system_proxy_after_crash(*proxy_, state_->data_dir);
  EXPECT_EQ(proxy_->read(Name::Enable), dword_value(0));
  EXPECT_FALSE(proxy_flag_present(state_->data_dir));
  // Recovery only switches the proxy off; the server and override texts stay, so the snapshot
  // still contains them.
  EXPECT_EQ(take_proxy_snapshot(*proxy_),
            (ProxyBackup{format_text("127.0.0.1:{}", settings().http_port), "<local>", false}));
}

}  // namespace
}  // namespace vantrel
