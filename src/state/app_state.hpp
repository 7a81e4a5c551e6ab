#pragma once
// The one record of shared state of the running program. The setup hook
// builds it once; every command body and background task shares it. Each
// field has its own lock; the only nesting is subscriptions, then nodes (the
// subscription refresh). Store writers take their list's lock themselves,
// for a copy only, so callers release it before saving.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/process/child_process.hpp"
#include "platform/process/child_spawner.hpp"
#include "platform/system_proxy/system_proxy.hpp"
#include "records/geo_info.hpp"
#include "records/log_ring.hpp"
#include "records/node.hpp"
#include "records/settings.hpp"
#include "records/stores.hpp"
#include "records/sub.hpp"
#include "state/conn_types.hpp"
#include "state/lifecycle_steps.hpp"
#include "state/tray_switch.hpp"
#include "util/guarded.hpp"

namespace vantrel {

// Where the engine comes from; fixed when the program is assembled.
struct EngineLocation {
  // The `xray-core` executable (normally beside our executable).
  std::filesystem::path sidecar;
  // The resource folder, or empty when it cannot be resolved.
  std::filesystem::path resource_dir;
  // The folder of our executable.
  std::filesystem::path exe_dir;
};

struct AppState {
  // Chosen at start-up and never changed.
  std::filesystem::path data_dir;
  Shared<std::vector<Node>> nodes = make_shared_guarded<std::vector<Node>>();
  Shared<Settings> settings = make_shared_guarded<Settings>();
  Shared<std::vector<Sub>> subscriptions = make_shared_guarded<std::vector<Sub>>();
  // The order of the saves of nodes.json and subscriptions.json.
  SaveQueue node_saves;
  SaveQueue subscription_saves;
  // Store files that exist but could not be read at start-up: never saved.
  UnreadableStores unreadable_stores;
  std::shared_ptr<LogRing> log_ring = std::make_shared<LogRing>();

  // Connection engine. `conn_active` (0 or 1) and `conn_started_at` (Unix
  // seconds) are read without a lock; they are written under the `conn`
  // lock except by a successful connect.
  Shared<std::shared_ptr<ChildProcess>> xray_child =
      make_shared_guarded<std::shared_ptr<ChildProcess>>();
  Guarded<ConnStatus> conn;
  std::atomic<std::uint64_t> conn_active{0};
  std::atomic<std::uint64_t> conn_started_at{0};
  // The start-up snapshot, for whoever wants to know what the user had at
  // start-up; filled before AppState is shared, never replaced. No restore
  // writes it back (they write the snapshot persisted at switch-on). Its
  // lock also keeps switch-ons and restores one at a time.
  Guarded<std::optional<ProxyBackup>> proxy_backup;
  // Address -> location, loaded from geo-cache.json at start-up; only the geo
  // lookup writes it, and it never removes an entry.
  Guarded<std::unordered_map<std::string, GeoInfo>> geo_cache;
  // Held for the whole of a geo-cache.json write, so that writes from
  // overlapping lookups never interleave on the one temporary file.
  std::mutex geo_cache_file_mutex;
  // Held for the whole of a connect, so only one runs at a time.
  std::mutex connect_mutex;
  // Number of the current connection, written under the `conn` lock; an
  // engine monitor cleans up only while it still names its own connection.
  // conn_stop moves it on first, so the monitor of a stopped engine only logs.
  std::uint64_t conn_generation = 0;
  // How many stops were asked for (conn_stop and the final exit), written
  // under the `conn` lock. A connect notes it when it begins; a stop in
  // between wins over that connect.
  std::uint64_t stop_requests = 0;
  // How many of them were conn_stop's, written under the `conn` lock: a
  // connect that writes last-connection.json after one removes it again.
  std::uint64_t user_stops = 0;
  // Set under the `conn` lock when the final exit begins: from then on no
  // connect begins, and one in progress gives up as for a stop.
  bool exit_begun = false;
  // Fault injection for tests: called at each LifecycleStep (on the thread
  // that reaches it). Never set by the program.
  std::function<void(LifecycleStep)> step_hook;

  // Services the program is assembled with (tests wire memory backends).
  std::shared_ptr<SystemProxyStore> system_proxy;
  std::shared_ptr<TrayIconSwitch> tray;
  EngineLocation engine;
  // Starts the engines, from a thread of its own that lives as long as this
  // state, so that no engine outlives the program (child_spawner.hpp).
  ChildSpawner engine_spawner;
};

// The list stores of records/stores.hpp on the lists of `state`.
// A file of `state.unreadable_stores` is not written: its save fails.
inline Result<void> save_nodes(AppState& state) {
  if (auto allowed = state.unreadable_stores.check_save(kNodesFile); !allowed) return allowed;
  return save_nodes(state.data_dir, *state.nodes, state.node_saves);
}
inline Result<void> save_subscriptions(AppState& state) {
  if (auto allowed = state.unreadable_stores.check_save(kSubscriptionsFile); !allowed) {
    return allowed;
  }
  return save_subscriptions(state.data_dir, *state.subscriptions, state.subscription_saves);
}
// The caller holds the settings lock (see save_settings).
inline Result<void> save_settings(AppState& state, const Settings& settings) {
  if (auto allowed = state.unreadable_stores.check_save(kSettingsFile); !allowed) return allowed;
  return save_settings(settings, state.data_dir / kSettingsFile);
}
inline std::vector<std::string> node_ids_of_subscription(AppState& state,
                                                         std::string_view sub_id) {
  return node_ids_of_subscription(*state.nodes, sub_id);
}

}  // namespace vantrel
