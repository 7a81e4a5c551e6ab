// The connection commands through the dispatcher with the real engine on
// loopback and the desktop's proxy setting in a private GSettings keyfile.
#include <gtest/gtest.h>

#include <optional>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "e2e/loopback_engine_test.hpp"
#include "json/value.hpp"
#include "unit/commands/answer_collector.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using Name = ProxyValueName;

// Runs commands by name with JSON payloads against the state, runtime and proxy of the base
// fixture, so a test can check both the answer and its effect on the desktop setting.
class CommandsE2e : public test::LoopbackEngineTest {
 protected:
  void SetUp() override {
    LoopbackEngineTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function; without this check the
    // setup would go on with a half-built state.
    if (HasFatalFailure()) return;
    dispatcher_.register_state(state_);
  }

  json::Value ok(std::string_view command, std::string_view payload = "{}") {
    auto answer = test::call(dispatcher_, command, payload);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    // EXPECT records the failure without ending the test, so a default Value stands in for the
    // missing answer.
    return answer.ok ? json::Value::parse(answer.body) : json::Value();
  }

  commands::Dispatcher dispatcher_{commands::CommandServices{.runtime = &runtime_},
                                   commands::command_table()};
};

TEST_F(CommandsE2e, StartThenStopRestoresTheExactEarlierProxyValues) {
  struct Case {
    std::string_view label;
    std::optional<ProxyValue> enable, server, override_list;
  };
  const Case cases[] = {
      {.label = "user proxy on",
       .enable = dword_value(1),
       .server = string_value("corp.example:3128"),
       .override_list = string_value("<local>;intranet;*.corp")},
      {.label = "user proxy off, texts kept",
       .enable = dword_value(0),
       .server = string_value("old.example:8080"),
       .override_list = std::nullopt},
      {.label = "nothing set",
       .enable = dword_value(0),
       .server = std::nullopt,
       .override_list = std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (auto [name, value] : {std::pair{Name::Enable, c.enable}, std::pair{Name::Server, c.server},
                               std::pair{Name::Override, c.override_list}}) {
      // The cases share one fixture, so an absent value has to clear what an earlier case may have
      // left behind.
      if (value) {
        ASSERT_TRUE(proxy_->write(name, *value));
      } else {
        (void)proxy_->remove(name);
      }
    }
    *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);

    // The snapshot above must come before this start, which replaces the user's values with the
    // engine's address.
    const json::Value started = ok("conn_start", R"({"nodeId":"upstream"})");
    ASSERT_EQ(started["state"], "Running") << started.dump();
    EXPECT_EQ(started["node_name"], "Loopback");
    EXPECT_EQ(ok("sysproxy_get"), true);
    const auto server = proxy_->read(Name::Server);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->data, format_text("127.0.0.1:{}", state_->settings->snapshot().http_port));
    EXPECT_EQ(ok("conn_status")["state"], "Running");
    EXPECT_FALSE(ok("log_recent", R"({"limit":5})").empty());

    const json::Value stopped = ok("conn_stop");
    EXPECT_EQ(stopped["state"], "Idle");
    EXPECT_TRUE(stopped["node_id"].is_null());
    // Turns a failed read into nullopt, so that a value that is not set compares equal to the
    // nullopt in the case table.
    auto now = [&](Name name) -> std::optional<ProxyValue> {
      auto value = proxy_->read(name);
      return value ? std::optional<ProxyValue>(*value) : std::nullopt;
    };
    EXPECT_TRUE(now(Name::Enable) == c.enable);
    EXPECT_TRUE(now(Name::Server) == c.server);
    EXPECT_TRUE(now(Name::Override) == c.override_list);
    EXPECT_FALSE(proxy_flag_present(state_->data_dir));
    // A null handle shows that the stop also emptied the shared slot, beyond reporting Idle.
    EXPECT_EQ(*state_->xray_child->lock(), nullptr);
  }
}

}  // namespace
}  // namespace vantrel
