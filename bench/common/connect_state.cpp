/*
 * Builds the AppState that a connect benchmark passes to conn_start, new on each call, so no run
 * inherits another's nodes or settings.
 */
#include "common/connect_state.hpp"

#include <utility>

#include "platform/system_proxy/memory_system_proxy.hpp"
#include "support/engine_harness.hpp"

namespace vantrel::bench {

std::shared_ptr<AppState> connect_state(const std::filesystem::path& data_dir, Node node) {
  auto state = std::make_shared<AppState>();
  state->data_dir = data_dir;
  // Kept in memory, so connecting in a benchmark leaves the desktop's real proxy settings alone.
  state->system_proxy = std::make_shared<MemoryProxyStore>();
  state->engine = {
      .sidecar = test::xray_core_program(), .resource_dir = test::rule_data_dir(), .exe_dir = {}};
  Settings settings;
  settings.socks_port = test::free_loopback_port();
  settings.http_port = test::free_loopback_port();
  *state->settings->lock() = settings;
  state->nodes->lock()->push_back(std::move(node));
  return state;
}

}  // namespace vantrel::bench
