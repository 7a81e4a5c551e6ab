#include "core/connection/connect.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "core/config_gen/chain.hpp"
#include "core/config_gen/xray_config.hpp"
#include "core/connection/system_proxy.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"
#include "util/private_file.hpp"
#include "util/text.hpp"

namespace vantrel {

namespace {

using namespace std::chrono_literals;

// How many of a failed engine's last output lines go to the log.
constexpr std::size_t kFailureOutputLines = 20;

// An empty folder is refused first, since joining it with the name would look in the current
// directory. `lstat` does not follow links, so a link counts as an entry even if its target is
// gone.
bool holds_entry(const std::filesystem::path& folder, std::string_view name) {
  struct stat info {};
  return !folder.empty() && ::lstat((folder / name).c_str(), &info) == 0;
}

// The folder the engine runs in: the one that holds its rule data.
Result<std::filesystem::path> choose_working_dir(const EngineLocation& engine) {
  // The resource folder wins when both hold the data. If neither does, a configured resource
  // folder is still used, and only an empty one leads to the error.
  if (holds_entry(engine.resource_dir, "geoip.dat")) return engine.resource_dir;
  if (holds_entry(engine.exe_dir, "geoip.dat")) return engine.exe_dir;
  if (!engine.resource_dir.empty()) return engine.resource_dir;
  return fail(std::string(texts::kResourceDirFailed));
}

std::filesystem::path sidecar_path(const EngineLocation& engine) {
  return engine.sidecar.empty() ? engine.exe_dir / "xray-core" : engine.sidecar;
}

Result<std::filesystem::path> resolve_sidecar(const EngineLocation& engine) {
  const auto path = sidecar_path(engine);
  struct stat info {};
  // `stat` follows links, so a link to a regular executable file is accepted.
  if (::stat(path.c_str(), &info) != 0) {
    return fail(format_text(texts::kSidecarFailed, last_os_error().message));
  }
  // A folder or a file without execute permission passes `stat`, so no system error describes it;
  // it is reported as permission denied.
  if (!S_ISREG(info.st_mode) || ::access(path.c_str(), X_OK) != 0) {
    return fail(format_text(texts::kSidecarFailed, os_error_text(EACCES)));
  }
  return path;
}

// Writes the configuration (it holds credentials: 0600) in a folder of its
// own inside the data folder; the folders it creates are 0700.
Result<void> write_engine_config(const AppState& state, const std::string& content) {
  const auto path = engine_config_path(state);
  if (auto folder = create_private_folders(path.parent_path()); !folder) return folder;
  return write_private_file(path, content);
}

Result<void> build_and_write_config(const AppState& state, const std::vector<Node>& chain,
                                    const Settings& settings) {
  // The listening address is fixed to loopback, for the first attempt and the retry alike.
  const auto document = build_xray_config(chain, settings, "127.0.0.1");
  if (!document) return fail(xray_config_error_text(document.error()));
  return write_engine_config(state, to_pretty_json(*document));
}

Result<SpawnedProcess> start_engine(AppState& state, const std::filesystem::path& working_dir) {
  const auto sidecar = resolve_sidecar(state.engine);
  if (!sidecar) return std::unexpected(sidecar.error());
  auto spawned = state.engine_spawner.spawn(
      {.program = *sidecar,
       .args = {"run", "-config", std::filesystem::absolute(engine_config_path(state)).string()},
       .working_dir = working_dir});
  if (!spawned) return fail(format_text(texts::kXrayStartFailed, spawned.error().message));
  return spawned;
}

// Ends an engine that never answered and keeps its last output lines,
// which usually say why.
std::deque<std::string> end_engine(SpawnedProcess& engine) {
  (void)engine.child->kill();
  // Output is drained until the engine reports its end, the events run out or two seconds have
  // passed, so an engine that does not end cannot hold up the caller indefinitely.
  std::deque<std::string> lines;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds and can come out as zero or below; the lower
    // bound of 1 ms keeps the wait positive.
    const auto event = engine.events->next_for(std::max(left, 1ms));
    if (!event || event->kind == ProcessEvent::Kind::Terminated) break;
    if (event->kind == ProcessEvent::Kind::Error) continue;
    lines.push_back(decode_utf8_lossy(event->text));
    if (lines.size() > kFailureOutputLines) lines.pop_front();
  }
  engine.events->close();
  return lines;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(texts::kChainArrow);
    out.append(names[i]);
  }
  return out;
}

void set_tray(AppState& state, bool connected) {
  if (state.tray != nullptr) (void)state.tray->set_connected(connected);
}

ConnStatus stored_status(AppState& state) { return state.conn.snapshot(); }

// The hook is optional and runs on the calling thread, so a slow hook delays the connect or stop
// that reached the step.
void step(AppState& state, LifecycleStep reached) {
  if (state.step_hook) state.step_hook(reached);
}

// The stop counts a connect starts from.
struct StopTicket {
  std::uint64_t stops = 0;
  std::uint64_t user_stops = 0;
  bool exit_begun = false;
};

StopTicket stop_ticket(AppState& state) {
  auto conn = state.conn.lock();
  return {state.stop_requests, state.user_stops, state.exit_begun};
}

// Whether a stop came since the connect took `ticket`, or the final exit
// has begun. Read under the `conn` lock.
bool stop_seen(const AppState& state, const StopTicket& ticket) {
  return state.stop_requests != ticket.stops || state.exit_begun;
}

bool stop_requested(AppState& state, const StopTicket& ticket) {
  auto conn = state.conn.lock();
  return stop_seen(state, ticket);
}

// A stop won over the connect: its engine (if any) is ended, the proxy is
// given back in case the connect switched it on after the stop's restore,
// and the answer is the status the stop left.
ConnStatus give_up_for_stop(AppState& state, SpawnedProcess* engine) {
  if (engine != nullptr) {
    {
      auto child = state.xray_child->lock();
      // The slot is cleared only if it still holds this connect's child; a stop may have emptied
      // it already. The inner block releases the lock before the engine is ended, which can take
      // up to two seconds.
      if (*child == engine->child) child->reset();
    }
    (void)end_engine(*engine);
  }
  restore_system_proxy(state);
  return stored_status(state);
}

}  // namespace

std::filesystem::path engine_config_path(const AppState& state) {
  return state.data_dir / "runtime" / "xray-config.json";
}

EngineIdentity engine_identity(const AppState& state) {
  // Uses the same two path functions as the start of the engine, so the identity given to the port
  // and stale-process clean-up matches the engine that was launched.
  return EngineIdentity{sidecar_path(state.engine), engine_config_path(state)};
}

Result<ConnStatus> conn_start(const std::shared_ptr<AppState>& state, Runtime& runtime,
                              std::string_view node_id) {
  // A second connect waits here for the first. If that one succeeded, the check below answers its
  // status and starts no second engine, even when another node was asked for.
  std::unique_lock lock(state->connect_mutex);
  if (state->conn_active.load() == 1) return stored_status(*state);
  return connect_node(state, runtime, node_id, lock);
}

Result<ConnStatus> connect_node(const std::shared_ptr<AppState>& state, Runtime& runtime,
                                std::string_view node_id,
                                const std::unique_lock<std::mutex>& /*connect_lock*/) {
  AppState& app = *state;
  const StopTicket ticket = stop_ticket(app);
  // Once the final exit has begun nothing may start an engine or switch the
  // proxy on: a connect that got the lock after it (one that waited for the
  // lock) does nothing.
  if (ticket.exit_begun) return stored_status(app);
  Node selected;
  std::vector<Node> chain;
  {
    auto nodes = app.nodes->lock();
    const auto found = std::find_if(nodes->begin(), nodes->end(),
                                    [&](const Node& node) { return node.id == node_id; });
    if (found == nodes->end()) return fail(std::string(texts::kNodeNotFound));
    selected = clone_node(*found);
    const std::vector<Node> copy = *nodes;
    auto resolved = resolve_chain(copy, node_id);
    if (!resolved) return std::unexpected(resolved.error());
    chain = std::move(*resolved);
  }
  const Settings settings = app.settings->snapshot();

  if (auto freed = ensure_ports_free(settings.socks_port, settings.http_port, *app.log_ring,
                                     runtime.clock(), engine_identity(app));
      !freed) {
    return std::unexpected(freed.error());
  }
  step(app, LifecycleStep::PortsFreed);
  if (stop_requested(app, ticket)) return give_up_for_stop(app, nullptr);
  if (chain.size() > 1) {
    push_log(*app.log_ring, format_text(texts::kChainLog, selected.name, chain.size(),
                                        join_names(chain_node_names(chain))));
  }
  if (auto written = build_and_write_config(app, chain, settings); !written) {
    return std::unexpected(written.error());
  }
  step(app, LifecycleStep::EngineConfigWritten);
  const auto working_dir = choose_working_dir(app.engine);
  if (!working_dir) return std::unexpected(working_dir.error());
  auto engine = start_engine(app, *working_dir);
  if (!engine) return std::unexpected(engine.error());
  step(app, LifecycleStep::EngineStarted);

  // The wait runs on the connect's own thread: a connect already runs on the
  // blocking pool, and a wait handed to that pool could queue behind the
  // connects that wait for this one's lock.
  const bool ready = wait_ports_ready(settings.socks_port, settings.http_port, runtime.clock());
  if (!ready && stop_requested(app, ticket)) return give_up_for_stop(app, &*engine);
  if (!ready) {
    // One more try, again on 127.0.0.1 only: listening on every interface
    // would open an unauthenticated proxy to the network.
    (void)end_engine(*engine);
    kill_stale_xray(engine_identity(app));
    push_log(*app.log_ring, std::string(texts::kConnectRetry));
    if (auto written = build_and_write_config(app, chain, settings); !written) {
      return std::unexpected(written.error());
    }
    auto retried = start_engine(app, *working_dir);
    if (!retried) return std::unexpected(retried.error());
    engine = std::move(retried);
    if (!wait_ports_ready(settings.socks_port, settings.http_port, runtime.clock())) {
      if (stop_requested(app, ticket)) return give_up_for_stop(app, &*engine);
      const auto last_lines = end_engine(*engine);
      kill_stale_xray(engine_identity(app));
      const std::string text =
          format_text(texts::kNotListening, settings.socks_port, settings.http_port);
      for (const auto& line : last_lines) push_log(*app.log_ring, line);
      push_log(*app.log_ring, format_text(texts::kConnectFailedLog, text));
      {
        auto conn = app.conn.lock();
        conn->state = ConnState::Idle;
        conn->error = text;
        app.conn_active.store(0);
        app.conn_started_at.store(0);
      }
      set_tray(app, false);
      return fail(text);
    }
  }

  step(app, LifecycleStep::PortsReady);
  if (stop_requested(app, ticket)) return give_up_for_stop(app, &*engine);

  // The proxy points at the port this engine was started with, unless a
  // stop came meanwhile (asked once more under the proxy's lock, so that a
  // restore of the stop's is never followed by this switch-on).
  const auto wanted = [&] { return !stop_requested(app, ticket); };
  if (auto enabled = switch_system_proxy_on(app, settings.http_port, wanted); !enabled) {
    push_log(*app.log_ring, format_text(texts::kSysproxyLog, format_text(texts::kEnableProxyFailed,
                                                                         enabled.error().message)));
  } else if (wanted() && sysproxy_is_enabled(*app.system_proxy)) {
    push_log(*app.log_ring, format_text(texts::kSysproxyOn, settings.http_port));
  }
  step(app, LifecycleStep::ProxySwitchedOn);

  ConnStatus status;
  status.state = ConnState::Running;
  status.node_id = selected.id;
  status.node_name = selected.name;
  status.socks_port = settings.socks_port;
  status.http_port = settings.http_port;
  // The child goes in first, so that a stop from here on finds the engine;
  // a stop that came earlier is seen under the `conn` lock below.
  *app.xray_child->lock() = engine->child;
  std::uint64_t generation = 0;
  bool stopped = false;
  {
    auto conn = app.conn.lock();
    stopped = stop_seen(app, ticket);
    if (!stopped) {
      *conn = status;
      generation = ++app.conn_generation;
      app.conn_started_at.store(runtime.clock().unix_seconds());
      app.conn_active.store(1);
    }
  }
  if (stopped) return give_up_for_stop(app, &*engine);
  step(app, LifecycleStep::RunningStored);
  (void)write_last_connection(app.data_dir, LastConnection{selected.id});
  // A conn_stop that came since the check above may have deleted the file
  // before it was written: the user stopped this node, so the next start
  // must not connect it. (A stop after this check deletes it itself.)
  bool stopped_meanwhile = false;
  {
    auto conn = app.conn.lock();
    stopped_meanwhile = app.user_stops != ticket.user_stops;
  }
  if (stopped_meanwhile) remove_last_connection(app.data_dir);
  step(app, LifecycleStep::Connected);

  // A thread of its own: queued behind other work on a pool, the exit of an
  // engine could go unnoticed while the proxy points at its dead port.
  auto events = engine->events;
  runtime.spawn_thread([state, events, generation] { monitor_xray(state, events, generation); });
  return status;
}

// Blocks on the event stream for as long as the engine runs, so it needs a thread of its own. If
// the stream ends without a Terminated event, the loop ends and no clean-up is done.
void monitor_xray(const std::shared_ptr<AppState>& state, std::shared_ptr<ProcessEvents> events,
                  std::uint64_t generation) {
  AppState& app = *state;
  while (auto event = events->next()) {
    switch (event->kind) {
      case ProcessEvent::Kind::Stdout:
      case ProcessEvent::Kind::Stderr:
        push_log(*app.log_ring, decode_utf8_lossy(event->text));
        break;
      case ProcessEvent::Kind::Error:
        push_log(*app.log_ring, format_text(texts::kXrayErrorLog, event->text));
        break;
      case ProcessEvent::Kind::Terminated: {
        // An exit code of 1 is logged as "Some(1)"; an end without an exit code is logged as
        // "None".
        const std::string code =
            event->exit_code ? format_text("Some({})", *event->exit_code) : std::string("None");
        push_log(*app.log_ring, format_text(texts::kXrayExitLog, code));
        // Holding the connect lock for the check and the clean-up keeps a
        // connect from storing a newer connection in between.
        std::lock_guard connecting(app.connect_mutex);
        bool ours = false;
        {
          // Claimed under the lock: whoever moves the generation on (this
          // clean-up or a stop) is the only one to clean up this connection.
          auto conn = app.conn.lock();
          // With generation 7, a stop has made the count 8 by the time the exit is seen, so the
          // monitor only logs the exit. If the engine ended by itself the count is still 7, and
          // the monitor claims the clean-up by raising it.
          ours = app.conn_active.load() == 1 && app.conn_generation == generation;
          if (ours) ++app.conn_generation;
        }
        if (ours) {
          app.xray_child->lock()->reset();
          restore_system_proxy(app);
          clear_conn_status(app);
          set_tray(app, false);
          push_log(*app.log_ring, std::string(texts::kXrayExitRestored));
        }
        return;
      }
    }
  }
}

// The ports and any error text stay in the record; only the state, the node and the times are
// cleared. The atomics are reset under the same lock, in step with the record.
void clear_conn_status(AppState& state) {
  auto conn = state.conn.lock();
  conn->state = ConnState::Idle;
  conn->node_id.reset();
  conn->node_name.reset();
  conn->uptime_secs = 0;
  state.conn_active.store(0);
  state.conn_started_at.store(0);
}

namespace {

enum class StopKind { User, FinalExit };

// Takes the connection from its monitor first, so that its exit clean-up
// does not run too (a connect still in progress sees the count and gives
// up), then ends the engine and gives the proxy back.
void end_connection(AppState& state, StopKind kind) {
  {
    auto conn = state.conn.lock();
    ++state.stop_requests;
    ++state.conn_generation;
    if (kind == StopKind::User) ++state.user_stops;
    if (kind == StopKind::FinalExit) state.exit_begun = true;
  }
  step(state, LifecycleStep::StopTaken);
  {
    auto child = state.xray_child->lock();
    if (*child != nullptr) (void)(*child)->kill();
    child->reset();
  }
  step(state, LifecycleStep::StopEngineEnded);
  restore_system_proxy(state);
}

}  // namespace

void release_connection_for_exit(AppState& state) { end_connection(state, StopKind::FinalExit); }

ConnStatus conn_stop(AppState& state) {
  end_connection(state, StopKind::User);
  clear_conn_status(state);
  remove_last_connection(state.data_dir);
  return stored_status(state);
}

ConnStatus conn_status(AppState& state, std::uint64_t now_unix) {
  auto conn = state.conn.lock();
  if (conn->state == ConnState::Running) {
    const std::uint64_t started = state.conn_started_at.load();
    // The uptime is worked out on request: started at 1000 and asked at 1090, it is 90. A start of
    // zero or a clock set back before the start gives 0, as the unsigned subtraction would
    // otherwise wrap to a huge number.
    conn->uptime_secs = started == 0 || now_unix < started ? 0 : now_unix - started;
  }
  return *conn;
}

}  // namespace vantrel
