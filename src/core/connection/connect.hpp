#pragma once
// The connection life cycle: connect through one node, watch the engine,
// stop, and report the status.
//
// Only one connect runs at a time: conn_start and the start-up auto-connect
// take `AppState::connect_mutex` for the whole connect, so a second request
// waits and then answers the status it finds. Every connection gets a new
// generation number; its engine monitor cleans up only while the status
// still belongs to that generation, so a late exit of an old engine never
// tears down a newer connection. A stop moves the generation on before it
// ends the engine, so exactly one clean-up runs per connection.
//
// A stop wins over a connect in progress: the connect notes the stop count
// when it begins and checks it after each wait, under the proxy's lock
// before it switches the proxy on, and once more, under the `conn` lock,
// before it stores Running; a stop seen there makes the connect
// end its own engine, give the proxy back and answer the status the stop
// left (Idle). A conn_stop that comes after that last check and before
// last-connection.json is written is seen once more after the write, which
// then deletes the file again. The final exit is a stop that also closes
// the door: a connect that begins after it (one that waited for the connect
// lock) starts nothing and answers the stored status. The main thread never
// waits for a connect.
//
// Engines are started through `AppState::engine_spawner`, so the kernel ends
// them when the program dies. Each connection's monitor runs on a thread of
// its own (Runtime::spawn_thread), never queued behind other work.
//
// The blocking functions run on the runtime's blocking pool (never on the
// main thread or the runtime's workers): they wait for the connect lock and
// for ports, sleep and write files.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/connection/conn_records.hpp"
#include "core/connection/ports.hpp"
#include "platform/process/child_process.hpp"
#include "runtime/runtime.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

// `<data_dir>/runtime/xray-config.json`. The engine, which runs in another
// folder, is handed this path made absolute (the data folder may be ".").
std::filesystem::path engine_config_path(const AppState& state);
// The sidecar and configuration file that identify our engines.
EngineIdentity engine_identity(const AppState& state);

// The body of the `conn_start` command: waits for a connect in progress,
// then answers the stored status when a connection is active (the node id
// is not looked at), else connects. Blocking.
Result<ConnStatus> conn_start(const std::shared_ptr<AppState>& state, Runtime& runtime,
                              std::string_view node_id);

// The connect core. The caller holds `state->connect_mutex` (the lock is
// passed as proof). Ok with the Running status, or with the stopped (Idle)
// status when a conn_stop won over it; every failure is returned as its
// text, and only a final "ports never answered" changes the stored status.
// The proxy is switched on by switch_system_proxy_on (write-ahead). Blocking.
Result<ConnStatus> connect_node(const std::shared_ptr<AppState>& state, Runtime& runtime,
                                std::string_view node_id,
                                const std::unique_lock<std::mutex>& connect_lock);

// Logs the engine's output and, on its exit while its own connection is
// still current, gives the proxy back, clears the status and switches the
// tray icon off. The check and that clean-up run under
// `state->connect_mutex`, so they wait for a connect in progress. Returns
// when the engine has exited. Blocking.
void monitor_xray(const std::shared_ptr<AppState>& state, std::shared_ptr<ProcessEvents> events,
                  std::uint64_t generation);

// Idle, no node, uptime 0, not active, no start time; the ports and the
// last error stay.
void clear_conn_status(AppState& state);

// The core of the `conn_stop` command, the same whether or not a connection
// is active: takes the connection from its monitor (and from a connect in
// progress), ends the engine, restores the proxy, clears the status,
// deletes last-connection.json and answers the status. Never waits for a
// connect; safe on the main thread.
ConnStatus conn_stop(AppState& state);

// The final exit of the program: takes the connection from its monitor and
// from a connect in progress (which then ends its own engine), marks the
// exit as begun (no connect begins after it), ends the engine and writes
// the user's proxy values back, in every case. Keeps last-connection.json,
// so the next start reconnects. Never waits for a connect; safe on the main
// thread.
void release_connection_for_exit(AppState& state);

// The core of the `conn_status` command: while Running, the uptime is
// computed from `now_unix` (0 for a start time ahead of it) and stored.
ConnStatus conn_status(AppState& state, std::uint64_t now_unix);

}  // namespace vantrel
