#pragma once
// A fixture for tests that connect with the real engine: an upstream SOCKS
// server engine on loopback, the node "upstream" that points at it, free
// local ports, and the desktop's proxy setting in the private GSettings
// keyfile (cleared first). TearDown stops the connection.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/connection/connect.hpp"
#include "core/connection/system_proxy.hpp"
#include "state/tray_switch.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/keyfile_env.hpp"

namespace vantrel::test {

class LoopbackEngineTest : public ::testing::Test {
 protected:
  explicit LoopbackEngineTest(std::shared_ptr<Clock> clock = std::make_shared<SystemClock>())
      : runtime_(std::move(clock)) {}

  void SetUp() override {
    using Name = ProxyValueName;
    ASSERT_TRUE(test_support::kKeyfileEnvironmentReady);
    // The memory of a replaced automatic mode lives with the program's data.
    proxy_ = make_gsettings_proxy_store(data_dir_.path() / "proxy-mode-memory");
    for (auto name : {Name::Enable, Name::Server, Name::Override}) (void)proxy_->remove(name);

    auto upstream = start_loopback_upstream(upstream_dir_.path());
    ASSERT_TRUE(upstream.has_value()) << upstream.error().message;
    const std::uint16_t upstream_port = upstream->port;
    upstream_.emplace(std::move(upstream->engine));

    state_->data_dir = data_dir_.path();
    state_->system_proxy = proxy_;
    state_->tray = std::make_shared<NoTray>();
    state_->engine = {
        .sidecar = xray_core_program(), .resource_dir = rule_data_dir(), .exe_dir = {}};
    Settings settings;
    settings.socks_port = free_loopback_port();
    settings.http_port = free_loopback_port();
    *state_->settings->lock() = settings;
    Node node;
    node.id = "upstream";
    node.name = "Loopback";
    node.protocol = Protocol::Socks5;
    node.address = "127.0.0.1";
    node.port = upstream_port;
    state_->nodes->lock()->push_back(node);
  }

  void TearDown() override {
    conn_stop(*state_);
    runtime_.join();
  }

  TempDir upstream_dir_;
  TempDir data_dir_;
  std::optional<EngineProcess> upstream_;
  std::shared_ptr<SystemProxyStore> proxy_;
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  Runtime runtime_;

 private:
  class NoTray : public TrayIconSwitch {
   public:
    Result<void> set_connected(bool) override { return {}; }
  };
};

}  // namespace vantrel::test
