// The connect core with a fake engine child: success, the single retry,
// the final failure, engine exits, the generation guard and serialised
// connects.
#include "core/connection/connect.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/connection/auto_connect.hpp"
#include "core/connection/system_proxy.hpp"
#include "texts.hpp"
#include "unit/connection/connection_fixture.hpp"
#include "util/format.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Name = ProxyValueName;

class Connect : public test_support::ConnectionBench {
 protected:
  Connect() = default;
  explicit Connect(std::shared_ptr<Clock> clock) : ConnectionBench(std::move(clock)) {}
  Settings settings() { return state_->settings->snapshot(); }
  // Built from the bench's current ports, because those are picked afresh for each bench and
  // cannot be spelled out in a test.
  std::string not_listening_text() {
    return format_text(texts::kNotListening, settings().socks_port, settings().http_port);
  }
};

// Follows one good connect through all it touches: returned status, stored status, counters, proxy
// values, flag file, last-connection file, engine config and log. The failure and stop tests below
// check that the same places are cleared or left alone.
TEST_F(Connect, SuccessRunsTheEngineAndPointsTheProxyAtIt) {
  set_engine_mode("listen");
  const auto status = conn_start(state_, *runtime_, "node-a");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->state, ConnState::Running);
  EXPECT_EQ(status->node_id, "node-a");
  EXPECT_EQ(status->node_name, "Alpha");
  EXPECT_EQ(status->http_port, settings().http_port);
  // The caller's answer and what later readers find must be the same record, field by field.
  EXPECT_EQ(state_->conn.snapshot(), *status);
  EXPECT_EQ(state_->conn_active.load(), 1u);
  EXPECT_NE(state_->conn_started_at.load(), 0u);

  EXPECT_EQ(proxy_->get(Name::Server),
            string_value(format_text("127.0.0.1:{}", settings().http_port)));
  EXPECT_TRUE(proxy_flag_present(data_dir_));
  EXPECT_TRUE(logged(format_text(texts::kSysproxyOn, settings().http_port)));
  EXPECT_EQ(load_last_connection(data_dir_)->node_id, "node-a");
  // The pattern includes the space after the colon, so it also depends on how the configuration is
  // laid out. A config written without that space would fail here although the address is right.
  EXPECT_NE(engine_config().find("\"listen\": \"127.0.0.1\""), std::string::npos);
  EXPECT_EQ(engine_starts(), 1);
  // The output written during the port wait reaches the log.
  EXPECT_TRUE(eventually([&] { return logged("fake engine 1 starting"); }));
  EXPECT_TRUE(eventually([&] { return logged("fake engine 1 warning"); }));
  // The tray is switched by the front-end after a command connect, not here.
  EXPECT_TRUE(tray_->calls().empty());

  // A second start answers the stored status, whatever node it names.
  const auto again = conn_start(state_, *runtime_, "node-b");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->node_id, "node-a");
  EXPECT_EQ(engine_starts(), 1);
}

// A fake clock: a five-second port wait takes a quarter second, enough for
// the fake engine to start and print.
class ConnectTiming : public Connect {
 protected:
  ConnectTiming() : Connect(std::make_shared<ManualClock>(std::chrono::milliseconds(5))) {}
};

// A silent engine starts and prints but leaves its ports closed. The first port wait runs out, the
// engine is started once more with one retry line in the log, and the second wait ends the
// connect: two starts, one retry, one error.
TEST_F(ConnectTiming, SilentEngineIsRetriedOnceOnLoopbackThenFailsWithItsOutput) {
  set_engine_mode("silent");
  // Begins with no stored error, so the text checked further down must come from this connect.
  state_->conn.lock()->error = std::nullopt;
  const auto status = conn_start(state_, *runtime_, "node-a");
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message, not_listening_text());
  EXPECT_EQ(engine_starts(), 2);
  EXPECT_EQ(count_logged(texts::kConnectRetry), 1u);
  // Never on all interfaces.
  EXPECT_EQ(engine_config().find("0.0.0.0"), std::string::npos);

  // The last engine's output comes right before the failure line.
  const auto lines = log_lines();
  const auto failure = std::find(lines.begin(), lines.end(),
                                 format_text(texts::kConnectFailedLog, not_listening_text()));
  ASSERT_NE(failure, lines.end());
  // Two lines must precede the failure line, or failure - 2 below would point before the start of
  // the vector.
  ASSERT_GE(failure - lines.begin(), 2);
  EXPECT_EQ(std::vector<std::string>(failure - 2, failure),
            (std::vector<std::string>{"fake engine 2 starting", "fake engine 2 warning"}));
  // The first engine's output is left out of the log; only the output of the attempt that ended
  // the connect is there to explain the failure.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "fake engine 1 starting"), 0);

  const ConnStatus stored = state_->conn.snapshot();
  EXPECT_EQ(stored.state, ConnState::Idle);
  EXPECT_EQ(stored.error, not_listening_text());
  EXPECT_EQ(state_->conn_active.load(), 0u);
  // A failed connect switches the tray off itself, unlike a successful one, which leaves the tray
  // to its caller.
  EXPECT_EQ(tray_->calls(), std::vector<bool>{false});
  EXPECT_FALSE(proxy_->get(Name::Server).has_value());
  // The node is not remembered after a failure, so a later auto-connect has nothing to pick up
  // from this attempt.
  EXPECT_FALSE(load_last_connection(data_dir_).has_value());

  // The error text stays across a stop and goes with the next success.
  EXPECT_EQ(conn_stop(*state_).error, not_listening_text());
  set_engine_mode("listen");
  const auto later = conn_start(state_, *runtime_, "node-b");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->error, std::nullopt);
}

// The first engine stays silent and the second listens. The caller sees plain success; that a
// retry took place shows just in the start count of 2 and the one retry line.
TEST_F(ConnectTiming, RetrySucceedsWhenTheSecondEngineListens) {
  set_engine_mode("silent-first");
  const auto status = conn_start(state_, *runtime_, "node-a");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(engine_starts(), 2);
  EXPECT_EQ(count_logged(texts::kConnectRetry), 1u);
  EXPECT_EQ(state_->conn.snapshot().state, ConnState::Running);
}

// These connects end before an engine is launched. In contrast to a failed port wait, the error
// goes to the caller alone: the stored status keeps its default value, with no error text, and the
// log stays empty.
TEST_F(Connect, FailuresBeforeTheEngineLeaveEverythingAsItWas) {
  struct Case {
    std::string_view what;
    std::function<void(AppState&)> arrange;
    std::string node_id;
    std::string text;
  };
  const Case cases[] = {
      {.what = "unknown node",
       .arrange = [](AppState&) {},
       .node_id = "missing",
       .text = std::string(texts::kNodeNotFound)},
      {.what = "chain to a deleted node",
       .arrange = [](AppState& s) { (*s.nodes->lock())[0].via = "gone"; },
       .node_id = "node-a",
       .text = std::string(texts::kChainNodeDeleted)},
      {.what = "no rule data and no resource folder",
       .arrange =
           [](AppState& s) {
             s.engine.resource_dir.clear();
             s.engine.exe_dir = "/nonexistent";
           },
       .node_id = "node-a",
       .text = std::string(texts::kResourceDirFailed)},
      {.what = "missing sidecar",
       .arrange = [](AppState& s) { s.engine.sidecar = "/nonexistent/xray-core"; },
       .node_id = "node-a",
       .text = format_text(texts::kSidecarFailed, "No such file or directory (os error 2)")},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    // The rows share one bench and edit it in place, so engine location and nodes are put back
    // after each. Without that, the chain to "gone" from the second row would still be on node-a
    // in the third and fourth, which connect to node-a as well.
    const auto saved_engine = state_->engine;
    const auto saved_nodes = state_->nodes->snapshot();
    row.arrange(*state_);
    const auto status = conn_start(state_, *runtime_, row.node_id);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().message, row.text);
    EXPECT_EQ(state_->conn.snapshot(), ConnStatus{});
    EXPECT_EQ(engine_starts(), 0);
    EXPECT_TRUE(log_lines().empty());
    state_->engine = saved_engine;
    *state_->nodes->lock() = saved_nodes;
  }
}

// The via links lead from the chosen node outwards: Alpha via Beta, Beta via Gamma. The log line
// lists them the other way round, Gamma, Beta, Alpha, and its count of 3 includes the chosen node.
TEST_F(Connect, ChainIsLoggedWithEveryHop) {
  set_engine_mode("listen");
  {
    // The inner block gives up the node list's lock before conn_start, which has to look up the
    // nodes itself. Holding it across the call could block the test on its own lock.
    auto nodes = state_->nodes->lock();
    nodes->push_back(test_support::socks_node("node-c", "Gamma"));
    (*nodes)[0].via = "node-b";
    (*nodes)[1].via = "node-c";
  }
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  EXPECT_TRUE(logged(format_text(texts::kChainLog, "Alpha", 3,
                                 "Gamma" + std::string(texts::kChainArrow) + "Beta" +
                                     std::string(texts::kChainArrow) + "Alpha")));
}

TEST_F(Connect, EngineExitWhileConnectedRestoresAndClears) {
  // The user's own server value goes into the backup before the connect overwrites it; the restore
  // after the engine's exit is measured against it.
  proxy_->put(Name::Server, string_value("user:3128"));
  *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);
  // The final 3 of the mode comes back as the exit code in the log line, Some(3).
  set_engine_mode("exit-after 300 3");
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  // This line is awaited first because the checks after it look once, without waiting. They rely
  // on the clean-up being finished by the time the line is logged.
  ASSERT_TRUE(eventually([&] { return logged(texts::kXrayExitRestored); }));
  EXPECT_TRUE(logged(format_text(texts::kXrayExitLog, "Some(3)")));
  EXPECT_EQ(state_->conn.snapshot().state, ConnState::Idle);
  EXPECT_EQ(state_->conn_active.load(), 0u);
  EXPECT_EQ(proxy_->get(Name::Server), string_value("user:3128"));
  // The test never sets Enable, and expects an explicit 0 after the restore, so the proxy is
  // switched off and not merely given its old address.
  EXPECT_EQ(proxy_->get(Name::Enable), dword_value(0));
  EXPECT_FALSE(proxy_flag_present(data_dir_));
  EXPECT_EQ(tray_->calls(), std::vector<bool>{false});
  EXPECT_EQ(*state_->xray_child->lock(), nullptr);
  // Kept so that the next start reconnects.
  EXPECT_TRUE(load_last_connection(data_dir_).has_value());
}

// After a stop the engine's exit is still noticed, but the clean-up has been done. The monitor may
// log the exit and must do nothing further: no restored line and no tray call.
TEST_F(Connect, EngineExitAfterStopOnlyLogs) {
  set_engine_mode("listen");
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  const ConnStatus stopped = conn_stop(*state_);
  EXPECT_EQ(stopped.state, ConnState::Idle);
  EXPECT_FALSE(load_last_connection(data_dir_).has_value());
  // A stopped engine is reported without an exit code, hence None here against Some(3) for an
  // engine that exits by itself.
  ASSERT_TRUE(eventually([&] { return logged(format_text(texts::kXrayExitLog, "None")); }));
  // Background work has to end before the two negative checks; otherwise a restored line or tray
  // call could still arrive after they had passed.
  runtime_->join();
  EXPECT_FALSE(logged(texts::kXrayExitRestored));
  EXPECT_TRUE(tray_->calls().empty());
}

TEST_F(Connect, LateExitOfAnOldEngineLeavesTheNewConnectionAlone) {
  set_engine_mode("listen");
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  // Copied before the stop, since the next connect moves the counter on. The copy plays the part
  // of what the first engine's monitor remembers.
  const std::uint64_t old_generation = state_->conn_generation;
  // The old engine is stopped, a new connection comes up ...
  auto old_child = *state_->xray_child->lock();
  conn_stop(*state_);
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-b"));
  // ... and an exit reported for the old generation arrives late.
  auto late = spawn_process({.program = "/bin/true"});
  ASSERT_TRUE(late.has_value());
  // Called directly on the test's thread, so it has finished when the checks begin. Its generation
  // no longer matches the current one, so it must leave the child, the proxy flag and the status
  // of node-b untouched.
  monitor_xray(state_, late->events, old_generation);
  EXPECT_EQ(state_->conn.snapshot().node_id, "node-b");
  EXPECT_EQ(state_->conn_active.load(), 1u);
  EXPECT_NE(*state_->xray_child->lock(), nullptr);
  EXPECT_TRUE(proxy_flag_present(data_dir_));
  EXPECT_FALSE(logged(texts::kXrayExitRestored));
}

// The monitor has to compare generations after it gets connect_mutex, not before. If it decided
// earlier, it would still see its own generation as current and tear down the connection that
// replaced it.
TEST_F(Connect, EngineExitDuringAConnectWaitsForItAndSparesTheNewConnection) {
  set_engine_mode("listen");
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  const std::uint64_t generation = state_->conn_generation;
  const auto engine = *state_->xray_child->lock();
  auto exited = spawn_process({.program = "/bin/true"});
  ASSERT_TRUE(exited.has_value());
  // A connect is in progress while the engine's exit arrives ...
  std::unique_lock connecting(state_->connect_mutex);
  auto monitor =
      std::async(std::launch::async, [&] { monitor_xray(state_, exited->events, generation); });
  // The exit is logged before the monitor waits for the mutex, so this line shows that it has come
  // as far as the wait. Some(0) is the exit code of /bin/true.
  ASSERT_TRUE(eventually([&] { return logged(format_text(texts::kXrayExitLog, "Some(0)")); }));
  // A timeout is the wanted result: the monitor is still blocked 300 ms later because the test
  // holds the mutex.
  EXPECT_EQ(monitor.wait_for(300ms), std::future_status::timeout);
  // ... and stores its newer connection before it lets go.
  {
    auto conn = state_->conn.lock();
    conn->node_id = "node-b";
    // Raised while connect_mutex is still held. A monitor started with generation n then finds n +
    // 1 when its turn comes and backs off.
    ++state_->conn_generation;
  }
  connecting.unlock();
  monitor.get();
  EXPECT_EQ(state_->conn.snapshot().node_id, "node-b");
  EXPECT_EQ(state_->conn_active.load(), 1u);
  EXPECT_TRUE(proxy_flag_present(data_dir_));
  EXPECT_FALSE(logged(texts::kXrayExitRestored));
  (void)engine->kill();
}

// The data folder can be "." (no per-user folder); the engine runs elsewhere.
TEST_F(ConnectTiming, RelativeDataFolderStillHandsTheEngineItsConfiguration) {
  set_engine_mode("listen");
  const auto previous = std::filesystem::current_path();
  // The working directory belongs to the whole process. From root_, the bare folder name "data" is
  // a valid path for the connect, but not for an engine running in another folder.
  std::filesystem::current_path(root_);
  state_->data_dir = data_dir_.filename();
  const auto status = conn_start(state_, *runtime_, "node-a");
  // EXPECT rather than ASSERT, so that a failure does not return early and skip restoring the
  // working directory and the data folder. The bench could otherwise delete root_ while the
  // process still stands in it.
  EXPECT_TRUE(status.has_value()) << status.error().message;
  conn_stop(*state_);
  std::filesystem::current_path(previous);
  state_->data_dir = data_dir_;
}

TEST_F(Connect, StatusUptimeComesFromTheStartTime) {
  set_engine_mode("listen");
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  const std::uint64_t started = state_->conn_started_at.load();
  // The current time is an argument, so no waiting is needed: start time plus 42 gives 42 seconds.
  EXPECT_EQ(conn_status(*state_, started + 42).uptime_secs, 42u);
  // Asking for the status also stores the computed uptime, so a plain snapshot afterwards shows 42
  // too.
  EXPECT_EQ(state_->conn.snapshot().uptime_secs, 42u);
  // A clock set back to before the start must give 0. An unsigned difference of -5 would otherwise
  // wrap to a huge number.
  EXPECT_EQ(conn_status(*state_, started - 5).uptime_secs, 0u);
}

// The connect made here comes from no front-end command, so auto_connect_last has to switch the
// tray on itself, where conn_start leaves it alone.
TEST_F(ConnectTiming, AutoConnectReconnectsTheLastNodeAndSwitchesTheTray) {
  set_engine_mode("listen");
  ASSERT_TRUE(write_last_connection(data_dir_, {"node-b"}));
  auto_connect_last(state_, *runtime_);
  EXPECT_TRUE(logged(format_text(texts::kAutoConnected, "Beta")));
  EXPECT_EQ(state_->conn.snapshot().node_id, "node-b");
  EXPECT_EQ(tray_->calls(), std::vector<bool>{true});
}

// Content that yields no node id is ignored without a log line and the file stays. A well-formed
// id of a node that no longer exists is logged and the file removed, so the same message does not
// return at the next start. In the first row the file is absent simply because none was written.
TEST_F(ConnectTiming, AutoConnectFileCases) {
  struct Case {
    std::string_view what;
    std::optional<std::string> content;
    std::vector<std::string> log;
    bool file_stays;
  };
  const Case cases[] = {
      {.what = "no file", .content = std::nullopt, .log = {}, .file_stays = false},
      {.what = "empty object", .content = "{}", .log = {}, .file_stays = true},
      {.what = "number id", .content = R"({"node_id":5})", .log = {}, .file_stays = true},
      {.what = "not UTF-8", .content = "{\"node_id\":\"\xff\"}", .log = {}, .file_stays = true},
      {.what = "deleted node",
       .content = R"({"node_id":"gone"})",
       .log = {std::string(texts::kAutoNodeGone)},
       .file_stays = false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    // Log and file are reset for each row, because the log comparison is exact. The start count is
    // not reset: it must stay 0 across the whole table.
    state_->log_ring->clear();
    remove_last_connection(data_dir_);
    if (row.content) std::ofstream(data_dir_ / kLastConnectionFile) << *row.content;
    auto_connect_last(state_, *runtime_);
    EXPECT_EQ(log_lines(), row.log);
    EXPECT_EQ(std::filesystem::exists(data_dir_ / kLastConnectionFile), row.file_stays);
    EXPECT_EQ(engine_starts(), 0);
  }
}

// The start-up task sleeps and connects on the blocking pool: with every
// worker held it still runs.
TEST_F(ConnectTiming, AutoConnectStartsBesideHeldWorkers) {
  ASSERT_TRUE(write_last_connection(data_dir_, {"gone"}));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (std::size_t i = 0; i < Runtime::Options{}.workers; ++i) {
    runtime_->spawn([released] { released.wait(); });
  }
  start_auto_connect(state_, *runtime_);
  const bool ran = eventually([&] { return logged(std::string(texts::kAutoNodeGone)); });
  release.set_value();
  EXPECT_TRUE(ran);
}

// The failure text is the one conn_start reports, wrapped in the auto-connect's own line. The file
// survives, so a later start can try the node again.
TEST_F(ConnectTiming, AutoConnectFailureIsLoggedAndKeepsTheFile) {
  set_engine_mode("silent");
  ASSERT_TRUE(write_last_connection(data_dir_, {"node-a"}));
  auto_connect_last(state_, *runtime_);
  EXPECT_TRUE(logged(format_text(texts::kAutoFailed, not_listening_text())));
  EXPECT_TRUE(load_last_connection(data_dir_).has_value());
}

TEST_F(Connect, SecondStartWaitsForTheFirstAndAnswersItsStatus) {
  // The engine takes a while to listen, which leaves a window in which the second start arrives
  // during the first.
  set_engine_mode("delay 700");
  auto first =
      std::async(std::launch::async, [&] { return conn_start(state_, *runtime_, "node-a"); });
  // Seeing one engine start proves that the first connect is under way. If both threads were
  // launched at once, node-b might go first and the expected answers would be swapped.
  ASSERT_TRUE(eventually([&] { return engine_starts() == 1; }));
  auto second =
      std::async(std::launch::async, [&] { return conn_start(state_, *runtime_, "node-b"); });
  const auto first_status = first.get();
  const auto second_status = second.get();
  ASSERT_TRUE(first_status.has_value()) << first_status.error().message;
  ASSERT_TRUE(second_status.has_value()) << second_status.error().message;
  EXPECT_EQ(first_status->node_id, "node-a");
  // The second caller asked for node-b and gets node-a: once its wait is over it finds a running
  // connection and answers that.
  EXPECT_EQ(second_status->node_id, "node-a");
  EXPECT_EQ(engine_starts(), 1);
}

// Holds the next write, once armed, until `release` holds (at most 5 s), so
// that a test can line up another thread against the write.
class HeldWriteStore : public ForwardingProxyStore {
 public:
  using ForwardingProxyStore::ForwardingProxyStore;
  void hold_next_write_until(std::function<bool()> release) {
    std::lock_guard lock(mutex_);
    release_ = std::move(release);
  }
  Result<void> write(ProxyValueName name, const ProxyValue& value) override {
    std::function<bool()> release;
    {
      std::lock_guard lock(mutex_);
      // Taking the condition out under the lock disarms it, so one write is held and later ones
      // pass straight through. The wait happens after the lock is released, so the condition may
      // take its time without blocking hold_next_write_until.
      release = std::exchange(release_, nullptr);
    }
    if (release) {
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (!release() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
    }
    return ForwardingProxyStore::write(name, value);
  }

 private:
  std::mutex mutex_;
  std::function<bool()> release_;
};

// The engine's exit reaches its monitor while the stop is still restoring:
// the stop took the connection first, so the monitor only logs.
TEST_F(Connect, StopRunsTheOnlyCleanUpEvenWhenTheMonitorSeesTheExitMeanwhile) {
  set_engine_mode("listen");
  proxy_->put(Name::Server, string_value("user:3128"));
  *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);
  auto held = std::make_shared<HeldWriteStore>(proxy_);
  // Replaced before the connect, so that the stop's restore goes through the holding store. It
  // forwards to proxy_, where values and broadcasts can still be inspected.
  state_->system_proxy = held;
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  const std::size_t broadcasts = proxy_->broadcast_count();

  // The next write is the restore inside conn_stop. It pauses until the monitor has logged the
  // exit, which forces the overlap that would otherwise depend on timing.
  held->hold_next_write_until([&] { return logged(format_text(texts::kXrayExitLog, "None")); });
  EXPECT_EQ(conn_stop(*state_).state, ConnState::Idle);
  runtime_->join();
  EXPECT_TRUE(logged(format_text(texts::kXrayExitLog, "None")));
  EXPECT_FALSE(logged(texts::kXrayExitRestored));
  EXPECT_TRUE(tray_->calls().empty());
  // One broadcast for one clean-up; a second restore by the monitor would bring the difference to
  // 2.
  EXPECT_EQ(proxy_->broadcast_count(), broadcasts + 1);
  EXPECT_EQ(proxy_->get(Name::Server), string_value("user:3128"));
}

// A stop pressed at any point of a connect wins: nobody is left connected,
// no engine runs, the user's proxy values are back and nothing is left on
// disk that a later start would act on.
TEST_F(Connect, StopDuringAConnectWinsAtEveryStep) {
  const LifecycleStep steps[] = {
      LifecycleStep::PortsFreed,
      LifecycleStep::EngineConfigWritten,
      LifecycleStep::EngineStarted,
      LifecycleStep::PortsReady,
      LifecycleStep::ProxySnapshotPersisted,
      LifecycleStep::ProxyFlagWritten,
      LifecycleStep::ProxySwitchedOn,
  };
  set_engine_mode("listen");
  proxy_->put(Name::Enable, dword_value(1));
  proxy_->put(Name::Server, string_value("10.1.2.3:3128"));
  // Serves twice: as the backup the stop restores from, and as the reference that the proxy values
  // must equal after each round.
  const ProxyBackup users = take_proxy_snapshot(*proxy_);
  *state_->proxy_backup.lock() = users;
  for (const LifecycleStep at : steps) {
    SCOPED_TRACE(static_cast<int>(at));
    // Declared outside the hook because its valid() also tells whether the stop was already
    // launched in this round.
    std::future<ConnStatus> stop;
    std::atomic<bool> taken{false};
    // The stop comes from another thread (the main thread in the program)
    // and may have to wait for a lock the connect holds at this step; the
    // connect goes on once the stop has taken the connection.
    state_->step_hook = [&](LifecycleStep reached) {
      // This branch runs on the stop's thread and the rest on the connect's, hence the atomic
      // flag. StopTaken is not in the list of steps, so the stop's thread returns at the first
      // half of the next condition and never reads the future while it is being assigned.
      if (reached == LifecycleStep::StopTaken) taken = true;
      if (reached != at || stop.valid()) return;
      stop = std::async(std::launch::async, [&] { return conn_stop(*state_); });
      // Parks the connect at the chosen step until the stop has taken the connection, so the stop
      // lands exactly there and not somewhere later.
      EXPECT_TRUE(eventually([&] { return taken.load(); }));
    };
    const auto answer = conn_start(state_, *runtime_, "node-a");
    // Shows that the step was really reached in this round; calling get() on a future that was
    // never set would be undefined.
    ASSERT_TRUE(stop.valid());
    stop.get();
    // The hook refers to this round's locals, so it is cleared before they go out of scope.
    state_->step_hook = nullptr;

    // A connect overtaken by a stop is no failure: it returns a status, and that status is Idle.
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->state, ConnState::Idle);
    EXPECT_EQ(state_->conn.snapshot().state, ConnState::Idle);
    EXPECT_EQ(state_->conn_active.load(), 0u);
    EXPECT_EQ(*state_->xray_child->lock(), nullptr);
    // Polled, because the engine's port may stay taken for a moment after the stop returns.
    EXPECT_TRUE(eventually([&] { return port_free(settings().socks_port); }));
    EXPECT_EQ(take_proxy_snapshot(*proxy_), users);
    EXPECT_FALSE(proxy_flag_present(data_dir_));
    EXPECT_FALSE(proxy_snapshot_persisted(data_dir_));
    EXPECT_FALSE(load_last_connection(data_dir_).has_value());
    EXPECT_FALSE(logged(texts::kXrayExitRestored));
  }
  // The next connect is not affected by the stops before it.
  const auto later = conn_start(state_, *runtime_, "node-b");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->state, ConnState::Running);
}

TEST_F(ConnectTiming, AutoConnectDoesNothingWhenTheUserConnectedMeanwhile) {
  set_engine_mode("listen");
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  ASSERT_TRUE(write_last_connection(data_dir_, {"node-b"}));
  auto_connect_last(state_, *runtime_);
  // Neither name may be logged: Alpha was connected by a direct call, and Beta must not be
  // connected at all.
  for (const char* name : {"Alpha", "Beta"}) {
    EXPECT_FALSE(logged(format_text(texts::kAutoConnected, name)));
  }
  EXPECT_TRUE(tray_->calls().empty());
  EXPECT_EQ(state_->conn.snapshot().node_id, "node-a");
  EXPECT_EQ(engine_starts(), 1);

  // A stop that wins over the auto-connect's own connect leaves nothing to
  // log and the tray alone.
  conn_stop(*state_);
  ASSERT_TRUE(write_last_connection(data_dir_, {"node-b"}));
  state_->step_hook = [&](LifecycleStep reached) {
    // Here the stop runs inside the hook on the connecting thread itself, so it is complete before
    // the connect goes on from EngineStarted.
    if (reached == LifecycleStep::EngineStarted) conn_stop(*state_);
  };
  auto_connect_last(state_, *runtime_);
  state_->step_hook = nullptr;
  EXPECT_FALSE(logged(format_text(texts::kAutoConnected, "Beta")));
  EXPECT_TRUE(tray_->calls().empty());
  EXPECT_EQ(state_->conn_active.load(), 0u);
}

// The folders a connect creates are private; a data folder that was there
// keeps its mode (it may be the user's current folder, the data folder "."
// without HOME and XDG_DATA_HOME).
TEST_F(Connect, DataFolderIsCreatedPrivateAndAnExistingOneKeepsItsMode) {
  const auto mode_of = [](const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
  };
  set_engine_mode("listen");
  const auto saved_umask = ::umask(022);
  // An existing folder, wider than the program would make it ...
  ::chmod(data_dir_.c_str(), 0755);
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  EXPECT_EQ(mode_of(data_dir_), 0755u);
  EXPECT_EQ(mode_of(data_dir_ / "runtime"), 0700u);
  conn_stop(*state_);
  // ... the same as the current folder ...
  const auto saved_cwd = std::filesystem::current_path();
  std::filesystem::remove_all(data_dir_ / "runtime");
  std::filesystem::current_path(data_dir_);
  state_->data_dir = ".";
  const bool connected = conn_start(state_, *runtime_, "node-a").has_value();
  conn_stop(*state_);
  std::filesystem::current_path(saved_cwd);
  state_->data_dir = data_dir_;
  ASSERT_TRUE(connected);
  EXPECT_EQ(mode_of(data_dir_), 0755u);
  EXPECT_EQ(mode_of(data_dir_ / "runtime"), 0700u);
  // ... and one the connect creates.
  state_->data_dir = root_ / "fresh" / "data";
  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  EXPECT_EQ(mode_of(root_ / "fresh"), 0700u);
  EXPECT_EQ(mode_of(state_->data_dir), 0700u);
  EXPECT_EQ(mode_of(state_->data_dir / "runtime"), 0700u);
  conn_stop(*state_);
  state_->data_dir = data_dir_;
  ::umask(saved_umask);
}

// The engine's monitor has a thread of its own: with every thread of the
// blocking pool held (slow lookups, say), an engine that dies is still
// noticed and the user's proxy comes back.
TEST_F(Connect, EngineExitIsNoticedWhileTheBlockingPoolIsFull) {
  set_engine_mode("listen");
  proxy_->put(Name::Server, string_value("user:3128"));
  *state_->proxy_backup.lock() = take_proxy_snapshot(*proxy_);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Release {
    std::promise<void>& promise;
    ~Release() { promise.set_value(); }
  } let_go{release};  // on every way out of the test, so the pool can be joined
  std::atomic<std::size_t> holding{0};
  const std::size_t threads = Runtime::Options{}.blocking_threads;
  for (std::size_t i = 0; i < threads; ++i) {
    runtime_->post_blocking([released, &holding] {
      ++holding;
      released.wait();
    });
  }
  ASSERT_TRUE(eventually([&] { return holding.load() == threads; }));

  ASSERT_TRUE(conn_start(state_, *runtime_, "node-a"));
  ASSERT_TRUE((*state_->xray_child->lock())->kill());
  EXPECT_TRUE(eventually([&] { return logged(texts::kXrayExitRestored); }));
  EXPECT_EQ(state_->conn.snapshot().state, ConnState::Idle);
  EXPECT_EQ(proxy_->get(Name::Server), string_value("user:3128"));
  EXPECT_FALSE(proxy_flag_present(data_dir_));
}

// A connect that waits for the connect lock (a click on connect while the
// start-up auto-connect still starts) when the final exit begins must not
// connect once it gets the lock: the exit would end the process with the
// proxy on and the engine left over.
TEST_F(Connect, AConnectWaitingForTheLockWhenTheFinalExitBeginsDoesNothing) {
  set_engine_mode("listen");
  proxy_->put(Name::Enable, dword_value(1));
  proxy_->put(Name::Server, string_value("10.1.2.3:3128"));
  const ProxyBackup users = take_proxy_snapshot(*proxy_);
  *state_->proxy_backup.lock() = users;

  std::future<Result<ConnStatus>> waiting;
  std::atomic<bool> exit_taken{false};
  std::atomic<bool> waiter_at_lock{false};
  std::thread exit;
  state_->step_hook = [&](LifecycleStep reached) {
    if (reached == LifecycleStep::StopTaken) exit_taken = true;
    if (reached != LifecycleStep::EngineStarted || waiting.valid()) return;
    // The first connect holds the lock here; a second one queues behind it ...
    waiting = std::async(std::launch::async, [&] {
      waiter_at_lock = true;
      return conn_start(state_, *runtime_, "node-b");
    });
    EXPECT_TRUE(eventually([&] { return waiter_at_lock.load(); }));
    std::this_thread::sleep_for(50ms);  // let it block on the lock (either order must hold)
    // ... and the final exit begins: it releases the connection, then takes
    // the connect lock, and the process would end while holding it.
    exit = std::thread([&] {
      release_connection_for_exit(*state_);
      std::unique_lock held(state_->connect_mutex);
      // What the process would leave if it ended here.
      EXPECT_EQ(*state_->xray_child->lock(), nullptr);
      EXPECT_EQ(state_->conn_active.load(), 0u);
      EXPECT_EQ(take_proxy_snapshot(*proxy_), users);
    });
    EXPECT_TRUE(eventually([&] { return exit_taken.load(); }));
  };
  const auto first = conn_start(state_, *runtime_, "node-a");
  ASSERT_TRUE(waiting.valid());
  exit.join();
  const auto second = waiting.get();
  state_->step_hook = nullptr;

  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->state, ConnState::Idle);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_NE(second->state, ConnState::Running);
  EXPECT_EQ(engine_starts(), 1) << "the waiting connect started an engine";
  EXPECT_EQ(*state_->xray_child->lock(), nullptr);
  EXPECT_EQ(state_->conn_active.load(), 0u);
  EXPECT_EQ(take_proxy_snapshot(*proxy_), users);
  EXPECT_FALSE(proxy_flag_present(data_dir_));
  EXPECT_TRUE(eventually([&] { return port_free(settings().socks_port); }));
}

// Counts the writes that point the proxy at `ours`.
class OursCountingStore : public ForwardingProxyStore {
 public:
  OursCountingStore(std::shared_ptr<SystemProxyStore> inner, std::string ours)
      : ForwardingProxyStore(std::move(inner)), ours_(std::move(ours)) {}
  Result<void> write(ProxyValueName name, const ProxyValue& value) override {
    if (name == Name::Server && value == string_value(ours_)) ++count;
    return ForwardingProxyStore::write(name, value);
  }
  std::atomic<int> count{0};

 private:
  std::string ours_;
};

// The final exit begins while the connect waits for the proxy's lock to
// switch on (after its last check before that): it must not switch on once
// it gets the lock, after the exit's restore.
TEST_F(Connect, AConnectThatWaitsToSwitchOnWhenTheFinalExitBeginsSwitchesNothing) {
  set_engine_mode("listen");
  proxy_->put(Name::Enable, dword_value(1));
  proxy_->put(Name::Server, string_value("10.1.2.3:3128"));
  const ProxyBackup users = take_proxy_snapshot(*proxy_);
  *state_->proxy_backup.lock() = users;
  auto counting = std::make_shared<OursCountingStore>(
      proxy_, format_text("127.0.0.1:{}", settings().http_port));
  state_->system_proxy = counting;

  std::atomic<bool> exit_taken{false};
  std::thread holder;
  std::thread exit;
  state_->step_hook = [&](LifecycleStep reached) {
    if (reached == LifecycleStep::StopTaken) exit_taken = true;
    if (reached != LifecycleStep::PortsReady || holder.joinable()) return;
    // Another thread holds the proxy's lock as the connect comes to it ...
    std::atomic<bool> held{false};
    holder = std::thread([&] {
      auto serialised = state_->proxy_backup.lock();
      held = true;
      std::this_thread::sleep_for(100ms);  // the connect queues on the lock (either order must hold)
      // ... the final exit begins meanwhile (its restore queues too) ...
      exit = std::thread([&] { release_connection_for_exit(*state_); });
      EXPECT_TRUE(eventually([&] { return exit_taken.load(); }));
    });  // ... and the lock is let go.
    EXPECT_TRUE(eventually([&] { return held.load(); }));
  };
  const auto status = conn_start(state_, *runtime_, "node-a");
  holder.join();
  exit.join();
  state_->step_hook = nullptr;

  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(status->state, ConnState::Idle);
  EXPECT_EQ(counting->count.load(), 0) << "switched on after the exit began";
  EXPECT_EQ(take_proxy_snapshot(*proxy_), users);
  EXPECT_FALSE(proxy_flag_present(data_dir_));
  EXPECT_FALSE(proxy_snapshot_persisted(data_dir_));
  EXPECT_EQ(*state_->xray_child->lock(), nullptr);
}

// A stop that lands after the connect stored Running and before it wrote
// last-connection.json: the user stopped the node, so the next start must
// not connect it. The final exit at the same point keeps the record.
TEST_F(Connect, AStopRightBeforeTheRecordIsWrittenLeavesNoRecord) {
  struct Case {
    std::string_view what;
    std::function<void(AppState&)> stop;
    bool record_stays;
  };
  const Case cases[] = {
      {.what = "conn_stop", .stop = [](AppState& s) { conn_stop(s); }, .record_stays = false},
      {.what = "the final exit",
       .stop = [](AppState& s) { release_connection_for_exit(s); },
       .record_stays = true},
  };
  set_engine_mode("listen");
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.what));
    remove_last_connection(data_dir_);
    state_->exit_begun = false;
    state_->step_hook = [&](LifecycleStep reached) {
      if (reached == LifecycleStep::RunningStored) row.stop(*state_);
    };
    const auto status = conn_start(state_, *runtime_, "node-a");
    state_->step_hook = nullptr;
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(load_last_connection(data_dir_).has_value(), row.record_stays);
    EXPECT_EQ(*state_->xray_child->lock(), nullptr);
    conn_stop(*state_);
  }
  state_->exit_begun = false;
}

}  // namespace
}  // namespace vantrel
