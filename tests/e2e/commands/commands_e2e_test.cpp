// The connection commands through the dispatcher with the real engine on
// loopback and the desktop's proxy setting in a private GSettings keyfile.
#include <gtest/gtest.h>

#include <optional>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "core/connection/connect.hpp"
#include "core/connection/system_proxy.hpp"
#include "json/value.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/keyfile_env.hpp"
#include "unit/commands/answer_collector.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using Name = ProxyValueName;

class NoTray : public TrayIconSwitch {
 public:
  Result<void> set_connected(bool) override { return {}; }
};

class CommandsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::kKeyfileEnvironmentReady);
    proxy_ = make_gsettings_proxy_store(data_dir_.path() / "proxy-mode-memory");
    for (auto name : {Name::Enable, Name::Server, Name::Override}) (void)proxy_->remove(name);

    const std::uint16_t upstream_port = test::free_loopback_port();
    auto upstream = test::EngineProcess::start(
        {.folder = upstream_dir_.path(),
         .name = "upstream",
         .config = test::loopback_socks_server_config(upstream_port).dump(),
         .ports = {upstream_port}});
    ASSERT_TRUE(upstream.has_value()) << upstream.error().message;
    upstream_.emplace(std::move(*upstream));

    state_->data_dir = data_dir_.path();
    state_->system_proxy = proxy_;
    state_->tray = std::make_shared<NoTray>();
    state_->engine = {
        .sidecar = test::xray_core_program(), .resource_dir = test::rule_data_dir(), .exe_dir = {}};
    Settings settings;
    settings.socks_port = test::free_loopback_port();
    settings.http_port = test::free_loopback_port();
    *state_->settings->lock() = settings;
    Node node;
    node.id = "upstream";
    node.name = "Loopback";
    node.protocol = Protocol::Socks5;
    node.address = "127.0.0.1";
    node.port = upstream_port;
    state_->nodes->lock()->push_back(node);
    dispatcher_.register_state(state_);
  }

  void TearDown() override {
    conn_stop(*state_);
    runtime_.join();
  }

  json::Value ok(std::string_view command, std::string_view payload = "{}") {
    auto answer = test::call(dispatcher_, command, payload);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.body;
    return answer.ok ? json::Value::parse(answer.body) : json::Value();
  }

  test::TempDir upstream_dir_;
  test::TempDir data_dir_;
  std::optional<test::EngineProcess> upstream_;
  std::shared_ptr<SystemProxyStore> proxy_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Runtime runtime_{std::make_shared<SystemClock>()};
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
      if (value) {
        ASSERT_TRUE(proxy_->write(name, *value));
      } else {
        (void)proxy_->remove(name);
      }
    }
    *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);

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
    auto now = [&](Name name) -> std::optional<ProxyValue> {
      auto value = proxy_->read(name);
      return value ? std::optional<ProxyValue>(*value) : std::nullopt;
    };
    EXPECT_TRUE(now(Name::Enable) == c.enable);
    EXPECT_TRUE(now(Name::Server) == c.server);
    EXPECT_TRUE(now(Name::Override) == c.override_list);
    EXPECT_FALSE(proxy_flag_present(state_->data_dir));
    EXPECT_EQ(*state_->xray_child->lock(), nullptr);
  }
}

}  // namespace
}  // namespace vantrel
