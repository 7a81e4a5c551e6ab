// The connection, log and system-proxy commands. conn_start runs on the
// blocking pool (it waits for the connect lock and the engine); the others
// run on the main thread and take one AppState lock at a time.
#include <algorithm>
#include <limits>

#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "core/connection/connect.hpp"
#include "core/connection/system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

inline constexpr std::uint64_t kDefaultLogLimit = 100;

void conn_start_task(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto node_id = read_text(call, "nodeId");
  if (!node_id) return respond_error(call.responder, node_id.error());
  // The dispatcher only starts tasks when it has a runtime.
  respond_conn_status(call.responder, conn_start(*state, *call.services->runtime, *node_id));
}

void conn_stop_body(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  respond_conn_status(call.responder, conn_stop(**state));
}

void conn_status_body(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  Runtime* runtime = call.services != nullptr ? call.services->runtime : nullptr;
  std::uint64_t now = 0;
  if (runtime != nullptr) {
    now = runtime->clock().unix_seconds();
  } else {
    SystemClock clock;
    now = clock.unix_seconds();
  }
  respond_conn_status(call.responder, conn_status(**state, now));
}

void log_recent(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto limit = read_optional_uint(call, "limit");
  if (!limit) return respond_error(call.responder, limit.error());
  const std::uint64_t wanted = limit->value_or(kDefaultLogLimit);
  const auto capped = static_cast<std::size_t>(
      std::min<std::uint64_t>(wanted, std::numeric_limits<std::size_t>::max()));
  respond_string_list(call.responder, (*state)->log_ring->recent(capped));
}

void log_clear(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  (*state)->log_ring->clear();
  respond_null(call.responder);
}

bool proxy_enabled(AppState& state) {
  return state.system_proxy != nullptr && sysproxy_is_enabled(*state.system_proxy);
}

void sysproxy_get(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  respond_bool(call.responder, proxy_enabled(**state));
}

// Works on the proxy setting alone: the engine and the status are not
// looked at, and the start-up snapshot is not written back.
void sysproxy_set(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto enable = read_bool(call, "enable");
  if (!enable) return respond_error(call.responder, enable.error());
  AppState& app = **state;
  if (app.system_proxy == nullptr) {
    return call.responder.error(format_text(texts::kServiceMissing, "system proxy"));
  }
  const std::uint16_t http_port = app.settings->snapshot().http_port;
  if (*enable) {
    // The flag goes first, so a crash after any proxy write is recovered.
    if (auto on = switch_system_proxy_on(app, http_port); !on) {
      return call.responder.error(format_text(texts::kEnableProxyFailed, on.error().message));
    }
  } else {
    if (auto off = disable_system_proxy(*app.system_proxy); !off) {
      return call.responder.error(format_text(texts::kDisableProxyFailed, off.error().message));
    }
    remove_proxy_flag(app.data_dir);
  }
  respond_bool(call.responder, proxy_enabled(app));
}

}  // namespace

std::vector<CommandRow> connection_command_rows() {
  return {
      {"conn_start", Runs::kBlocking, &conn_start_task},
      {"conn_stop", Runs::kMainThread, &conn_stop_body},
      {"conn_status", Runs::kMainThread, &conn_status_body},
      {"log_recent", Runs::kMainThread, &log_recent},
      {"log_clear", Runs::kMainThread, &log_clear},
      {"sysproxy_get", Runs::kMainThread, &sysproxy_get},
      {"sysproxy_set", Runs::kMainThread, &sysproxy_set},
  };
}

}  // namespace vantrel::commands
