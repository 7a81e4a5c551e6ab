#include "core/connection/ports.hpp"

#include <gtest/gtest.h>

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
    PortHolder holder(port);
    ASSERT_TRUE(holder.holding());
    EXPECT_FALSE(port_free(port));
    EXPECT_TRUE(port_answers(port, std::chrono::milliseconds(500)));
  }
  // In use on another local address only.
  PortHolder elsewhere(port, /*ipv6=*/true);
  ASSERT_TRUE(elsewhere.holding());
  EXPECT_TRUE(port_free(port));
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
  EXPECT_EQ(log.all(),
            std::vector<std::string>{format_text(texts::kPortsBusyCleaning, socks, http)});
  EXPECT_EQ(clock.slept(), std::chrono::milliseconds(12 * 150));
}

TEST(Ports, ReadinessNeedsBothPortsAndGivesUpAfterFiveSeconds) {
  const std::uint16_t socks = unused_port();
  const std::uint16_t http = unused_port();
  ManualClock clock;
  {
    PortHolder only_socks(socks);
    EXPECT_FALSE(wait_ports_ready(socks, http, clock));
    EXPECT_EQ(clock.slept(), std::chrono::milliseconds(50 * 100));
  }
  PortHolder socks_holder(socks);
  PortHolder http_holder(http);
  ManualClock fresh;
  EXPECT_TRUE(wait_ports_ready(socks, http, fresh));
  EXPECT_EQ(fresh.slept().count(), 0);
}

}  // namespace
}  // namespace vantrel
