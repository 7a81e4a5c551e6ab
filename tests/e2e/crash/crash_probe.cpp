// The program's connection life cycle as a small stand-alone process, so that
// a test can kill it with SIGKILL at a chosen point and start it again.
//
//   crash_probe set <setting>     writes one of the user settings below
//   crash_probe dump              prints every desktop proxy key, one a line
//   crash_probe run <options>     start-up, connect through the real engine,
//                                 a stop, the final exit; with --kill <point>
//                                 it kills itself with SIGKILL at that point,
//                                 and it prints "point <name>" for each
//                                 point it passes; with --change <setting>
//                                 the user switches to that setting after
//                                 start-up, before the connect
//   crash_probe start <options>   a second start: crash recovery, snapshot,
//                                 leftover-engine clean-up, the final exit
//
// Options: --data <folder> --socks <port> --http <port>. Points:
// "changed" (the user's change is made), "step:<LifecycleStep>",
// "after-write:<n>" (the n-th write or removal of a proxy value in this
// run), "running" (connected, engine up) and "stopped";
// those of the final exit that follows carry the prefix "exit-".
// The desktop setting is whatever GSettings backend the environment names
// (the tests use the keyfile backend in a private XDG_CONFIG_HOME).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/connection/connect.hpp"
#include "core/connection/ports.hpp"
#include "core/connection/system_proxy.hpp"
#include "e2e/crash/user_settings.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "state/app_state.hpp"
#include "support/desktop_proxy_keys.hpp"
#include "support/engine_harness.hpp"

namespace vantrel {
namespace {

const char* step_name(LifecycleStep step) {
  switch (step) {
    case LifecycleStep::PortsFreed: return "PortsFreed";
    case LifecycleStep::EngineConfigWritten: return "EngineConfigWritten";
    case LifecycleStep::EngineStarted: return "EngineStarted";
    case LifecycleStep::PortsReady: return "PortsReady";
    case LifecycleStep::ProxySnapshotPersisted: return "ProxySnapshotPersisted";
    case LifecycleStep::ProxyFlagWritten: return "ProxyFlagWritten";
    case LifecycleStep::ProxySwitchedOn: return "ProxySwitchedOn";
    case LifecycleStep::RunningStored: return "RunningStored";
    case LifecycleStep::Connected: return "Connected";
    case LifecycleStep::StopTaken: return "StopTaken";
    case LifecycleStep::StopEngineEnded: return "StopEngineEnded";
  }
  return "?";
}

// Prints each point passed and dies at the chosen one.
class Points {
 public:
  explicit Points(std::string kill_at) : kill_at_(std::move(kill_at)) {}
  void pass(const std::string& point) {
    std::lock_guard lock(mutex_);
    const std::string name = prefix_ + point;
    std::cout << "point " << name << std::endl;
    if (name == kill_at_) ::kill(::getpid(), SIGKILL);
  }
  // Points of the final exit repeat the stop's names; they get this prefix.
  void begin_exit() {
    std::lock_guard lock(mutex_);
    prefix_ = "exit-";
  }

 private:
  std::mutex mutex_;
  std::string kill_at_;
  std::string prefix_;
};

// Counts the writes and removals that reach the desktop setting.
class CountingStore : public ForwardingProxyStore {
 public:
  CountingStore(std::shared_ptr<SystemProxyStore> inner, Points& points)
      : ForwardingProxyStore(std::move(inner)), points_(points) {}
  Result<void> write(ProxyValueName name, const ProxyValue& value) override {
    auto result = ForwardingProxyStore::write(name, value);
    passed();
    return result;
  }
  Result<void> remove(ProxyValueName name) override {
    auto result = ForwardingProxyStore::remove(name);
    passed();
    return result;
  }

 private:
  void passed() { points_.pass("after-write:" + std::to_string(++count_)); }
  Points& points_;
  std::size_t count_ = 0;
};

struct Options {
  std::filesystem::path data;
  std::uint16_t socks = 0;
  std::uint16_t http = 0;
  std::string kill_at = "none";
  std::string change;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--data") options.data = std::filesystem::absolute(value);
    if (key == "--socks") options.socks = static_cast<std::uint16_t>(std::stoi(value));
    if (key == "--http") options.http = static_cast<std::uint16_t>(std::stoi(value));
    if (key == "--kill") options.kill_at = value;
    if (key == "--change") options.change = value;
  }
  return options;
}

// AppState as the setup hook assembles it, after the crash recovery and the
// snapshot.
std::shared_ptr<AppState> start_up(const Options& options,
                                   std::shared_ptr<SystemProxyStore> store) {
  auto state = std::make_shared<AppState>();
  state->data_dir = options.data;
  state->system_proxy = std::move(store);
  state->engine = {
      .sidecar = test::xray_core_program(), .resource_dir = test::rule_data_dir(), .exe_dir = {}};
  Settings settings;
  settings.socks_port = options.socks;
  settings.http_port = options.http;
  *state->settings->lock() = settings;
  Node node;
  node.id = "node";
  node.name = "Loopback";
  node.protocol = Protocol::Socks5;
  node.address = "127.0.0.1";
  node.port = 9;
  state->nodes->lock()->push_back(node);
  recover_system_proxy_after_crash(*state->system_proxy, options.data);
  *state->proxy_backup.lock() = take_proxy_snapshot(*state->system_proxy, options.data);
  return state;
}

std::shared_ptr<SystemProxyStore> desktop_store(const Options& options) {
  return make_gsettings_proxy_store(options.data / "proxy-mode-memory");
}

int run(const Options& options) {
  Points points(options.kill_at);
  auto state = start_up(options, std::make_shared<CountingStore>(desktop_store(options), points));
  state->step_hook = [&](LifecycleStep step) {
    points.pass(std::string("step:") + step_name(step));
  };
  if (!options.change.empty()) {
    const auto* setting = test::find_user_setting(options.change);
    if (setting == nullptr || !test::set_user_proxy_keys(setting->keys)) {
      std::cerr << "cannot change to " << options.change << "\n";
      return 1;
    }
    points.pass("changed");
  }
  Runtime runtime(std::make_shared<SystemClock>());
  const auto status = conn_start(state, runtime, "node");
  if (!status || status->state != ConnState::Running) {
    std::cerr << "connect failed: " << (status ? "not running" : status.error().message) << "\n";
    return 1;
  }
  if (const auto engine = *state->xray_child->lock()) {
    std::cout << "engine " << engine->pid() << std::endl;
  }
  points.pass("running");
  conn_stop(*state);
  points.pass("stopped");
  points.begin_exit();
  release_connection_for_exit(*state);
  runtime.join();
  return 0;
}

int second_start(const Options& options) {
  auto state = start_up(options, desktop_store(options));
  LogRing log;
  SystemClock clock;
  if (!ensure_ports_free(options.socks, options.http, log, clock, engine_identity(*state))) {
    std::cerr << "ports still taken\n";
    return 1;
  }
  release_connection_for_exit(*state);
  return 0;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "set" && argc == 3) {
    const auto* setting = test::find_user_setting(argv[2]);
    return setting != nullptr && test::set_user_proxy_keys(setting->keys) ? 0 : 1;
  }
  if (command == "dump") {
    for (const auto& [key, value] : test::read_proxy_keys())
      std::cout << key << "=" << value << "\n";
    return 0;
  }
  if (command == "run") return run(read_options(argc, argv));
  if (command == "start") return second_start(read_options(argc, argv));
  std::cerr << "usage: crash_probe set <setting> | dump | run|start --data D --socks P --http P "
               "[--kill POINT]\n";
  return 64;
}
