// Main-thread node commands while the page tests every node of a large list:
// latency_test calls eight at a time, as the page's test of all sends them,
// each success stored and nodes.json saved, against nodes at a loopback port
// whose handshakes complete. Meanwhile the main thread runs node_list,
// node_chain_path and node_rename in turn, 20 ms apart, each timed from the
// call to its answer. Reports each command's median, p99 and maximum alone
// and during the test, and the latency answers per second.
// Target: during the test, p99 under 50 ms.
//
//   commands_latency_saves_bench [nodes=10000] [seconds=20]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "common/bench_common.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/tcp_listeners.hpp"

namespace {

using namespace vantrel;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

struct Stats {
  std::vector<double> times;
  void add(double ms) { times.push_back(ms); }
  double at(double share) const {
    if (times.empty()) return 0;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return sorted[index];
  }
};

// Main-thread commands answer before invoke returns.
double timed(commands::Dispatcher& dispatcher, std::string_view command,
             const std::string& payload) {
  bool ok = false;
  const auto start = Steady::now();
  dispatcher.invoke(command, payload, "main", [&](commands::Answer answer) { ok = answer.ok; });
  const double ms = bench::ms_since(start);
  if (!ok) {
    std::fprintf(stderr, "%.*s failed\n", static_cast<int>(command.size()), command.data());
    std::exit(1);
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  test::OpenListener open(false);  // handshakes complete in the kernel's queue
  test::TempDir dir;
  auto state = std::make_shared<AppState>();
  state->data_dir = dir.path();
  {
    auto nodes = state->nodes->lock();
    for (int i = 0; i < count; ++i) {
      Node node = bench::generated_node(i);
      node.address = "127.0.0.1";
      node.port = open.port();
      node.via.reset();
      nodes->push_back(std::move(node));
    }
  }
  const std::vector<Node> copy = state->nodes->snapshot();
  Runtime runtime(std::make_shared<SystemClock>());
  commands::ProbeServices probes(runtime);
  commands::Dispatcher dispatcher(commands::CommandServices{.runtime = &runtime, .probes = &probes},
                                  commands::command_table());
  dispatcher.register_state(state);
  if (!save_nodes(*state)) return 1;

  int turn = 0;
  const auto one_command = [&](std::map<std::string, Stats>& stats) {
    const std::string& id = copy[static_cast<std::size_t>(turn * 7919 % count)].id;
    switch (turn++ % 3) {
      case 0: stats["node_list"].add(timed(dispatcher, "node_list", "{}")); break;
      case 1:
        stats["node_chain_path"].add(
            timed(dispatcher, "node_chain_path", R"({"id":")" + id + R"("})"));
        break;
      default:
        stats["node_rename"].add(
            timed(dispatcher, "node_rename",
                  R"({"id":")" + id + R"(","name":"renamed )" + std::to_string(turn) + R"("})"));
        break;
    }
  };

  std::map<std::string, Stats> alone;
  for (int i = 0; i < 60; ++i) {
    one_command(alone);
    std::this_thread::sleep_for(20ms);
  }

  // The page's test of all: eight calls, then the next eight once all have answered.
  std::atomic<int> outstanding{0};
  std::atomic<int> answered{0};
  std::size_t next = 0;
  std::map<std::string, Stats> during;
  const auto start = Steady::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (Steady::now() < end && next < copy.size()) {
    if (outstanding.load() == 0) {
      for (int i = 0; i < 8 && next < copy.size(); ++i, ++next) {
        ++outstanding;
        dispatcher.invoke("latency_test", R"({"nodeId":")" + copy[next].id + R"("})", "main",
                          [&](commands::Answer) {
                            ++answered;
                            --outstanding;
                          });
      }
    }
    one_command(during);
    std::this_thread::sleep_for(20ms);
  }
  const double elapsed = bench::ms_since(start) / 1000.0;
  while (outstanding.load() > 0) std::this_thread::sleep_for(5ms);

  std::printf(
      "%d nodes (nodes.json %ju bytes), %.1f s of the test of all, %d latency answers"
      " (%.1f/s)\n",
      count, static_cast<std::uintmax_t>(std::filesystem::file_size(dir.path() / kNodesFile)),
      elapsed, answered.load(), answered.load() / elapsed);
  std::printf("%-16s %8s %8s %8s | %8s %8s %8s %6s\n", "command", "alone", "p99", "max", "during",
              "p99", "max", "calls");
  bool within = true;
  for (const auto& [name, stats] : during) {
    const Stats& before = alone[name];
    std::printf("%-16s %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f %6zu\n", name.c_str(), before.at(0.5),
                before.at(0.99), before.at(1.0), stats.at(0.5), stats.at(0.99), stats.at(1.0),
                stats.times.size());
    within = within && stats.at(0.99) < 50.0;
  }
  std::printf("(ms; median, p99, maximum)  target: p99 under 50 ms during the test -> %s\n",
              within ? "within" : "OVER");
  runtime.join();
  return within ? 0 : 2;
}
