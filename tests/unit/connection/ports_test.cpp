/*
 * Checks the port tests, the readiness wait and the leftover-engine cleanup against real loopback
 * sockets and real child processes. The port cases take numbers from unused_port, bring them into
 * a state (free, held by a PortHolder, or left in TIME_WAIT) and look at the results, and where it
 * matters also at the log and the slept time. A ManualClock adds up the pauses, so retry limits
 * can be compared as exact sums. The cleanup case starts idle processes with different command
 * lines and looks at which ones one cleanup call ends.
 */
#include "core/connection/ports.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "platform/process/child_process.hpp"
#include "texts.hpp"
#include "unit/connection/connection_fixture.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using test_support::PortHolder;
using test_support::unused_port;

TEST(Ports, FreeMeansNothingListensOn127001) {
  const std::uint16_t port = unused_port();
  EXPECT_TRUE(port_free(port));
  {
    // The inner scope closes this IPv4 listener before the ::1 part, which would otherwise still
    // find the port taken.
    PortHolder holder(port);
    ASSERT_TRUE(holder.holding());
    EXPECT_FALSE(port_free(port));
    EXPECT_TRUE(port_answers(port, std::chrono::milliseconds(500)));
  }
  // In use on another local address only.
  PortHolder elsewhere(port, /*ipv6=*/true);
  // If the bind on ::1 had failed, the port would be free anyway and the next expectation would
  // prove nothing.
  ASSERT_TRUE(elsewhere.holding());
  EXPECT_TRUE(port_free(port));
}

// What an ended engine leaves behind: its side closed a connection first, so
// that connection sits in TIME_WAIT on the listening port.
void leave_time_wait_on(std::uint16_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The kernel completes the connection from the listen backlog, so one thread can connect first
  // and accept afterwards.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  char byte = 0;
  // Wait for the FIN so that the server side is the one left in TIME_WAIT.
  ASSERT_EQ(::read(client, &byte, 1), 0);
  ::close(client);
  ::close(listener);
}

// On Linux a plain bind without SO_REUSEADDR fails on a port in this state, so a check built that
// way would report the port as taken and fail here.
TEST(Ports, ConnectionsLeftInTimeWaitDoNotHoldThePort) {
  const std::uint16_t port = unused_port();
  leave_time_wait_on(port);
  EXPECT_TRUE(port_free(port));
  LogRing log;
  ManualClock clock;
  EXPECT_TRUE(ensure_ports_free(port, unused_port(), log, clock, {}));
  EXPECT_EQ(log.size(), 0u);
}

TEST(Ports, FreePortsNeedNoCleanupAndNoLog) {
  LogRing log;
  ManualClock clock;
  EXPECT_TRUE(ensure_ports_free(unused_port(), unused_port(), log, clock, {}));
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(clock.slept().count(), 0);
}

TEST(Ports, ForeignHolderGivesTheTakenTextAfterTwelveTries) {
  const std::uint16_t socks = unused_port();
  const std::uint16_t http = unused_port();
  // Only the HTTP port is taken; both are named.
  PortHolder holder(http);
  ASSERT_TRUE(holder.holding());
  LogRing log;
  ManualClock clock;
  const auto freed = ensure_ports_free(socks, http, log, clock, {});
  ASSERT_FALSE(freed.has_value());
  EXPECT_EQ(freed.error().message, format_text(texts::kPortsTaken, socks, http));
  // The busy text is logged once for the whole wait, not once per try.
  EXPECT_EQ(log.all(),
            std::vector<std::string>{format_text(texts::kPortsBusyCleaning, socks, http)});
  // Twelve pauses of 150 ms come to 1800 ms on the clock.
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(12 * 150));
}

TEST(Ports, ReadinessNeedsBothPortsAndGivesUpAfterFiveSeconds) {
  const std::uint16_t socks = unused_port();
  const std::uint16_t http = unused_port();
  ManualClock clock;
  {
    PortHolder only_socks(socks);
    EXPECT_FALSE(wait_ports_ready(socks, http, clock));
    // Fifty pauses of 100 ms make the 5000 ms limit; the answering SOCKS port alone does not
    // shorten it.
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(50 * 100));
  }
  PortHolder socks_holder(socks);
  PortHolder http_holder(http);
  // The first clock already holds 5000 ms, so a new one is needed to show that ready ports cost no
  // pause.
  ManualClock fresh;
  EXPECT_TRUE(wait_ports_ready(socks, http, fresh));
  EXPECT_EQ(fresh.slept().count(), 0);
}

// Only processes with exactly our connect's command line, or running our
// sidecar, are ours; near misses belong to somebody else.
TEST(Ports, LeftoverCleanupMatchesExactlyTheArgumentsOurConnectUses) {
  std::string pattern = std::filesystem::temp_directory_path() / "vantrel-stale-XXXXXX";
  const std::filesystem::path folder = mkdtemp(pattern.data());
  const std::string config = (folder / "runtime" / "xray-config.json").string();
  // Nothing is ever placed at this sidecar path, so only the command line can make a process
  // match.
  const EngineIdentity ours{.sidecar = folder / "xray-core", .config_file = config};
  struct Case {
    std::string_view what;
    std::vector<std::string> args;
    bool ended;
  };
  const Case cases[] = {
      {.what = "our connect's arguments", .args = {"run", "-config", config}, .ended = true},
      {.what = "a backup file", .args = {"run", "-config", config + ".bak"}, .ended = false},
      {.what = "-c", .args = {"run", "-c", config}, .ended = false},
      {.what = "-config without run", .args = {"-config", config}, .ended = false},
      {.what = "more arguments", .args = {"run", "-config", config, "-test"}, .ended = false},
      {.what = "another file", .args = {"run", "-config", config + "x"}, .ended = false},
  };
  std::vector<SpawnedProcess> processes;
  for (const auto& row : cases) {
    auto spawned = spawn_process({.program = IDLE_PROCESS_PATH, .args = row.args});
    ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
    processes.push_back(std::move(*spawned));
  }
  kill_stale_xray(ours);
  for (std::size_t i = 0; i < processes.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].what));
    // A process that should end gets up to 5 s and the wait returns as soon as it does; a survivor
    // is watched for the full 200 ms and must still be running, then is killed below.
    EXPECT_EQ(processes[i].child->wait_for(std::chrono::milliseconds(cases[i].ended ? 5000 : 200)),
              cases[i].ended);
    (void)processes[i].child->kill();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel
