// Time from conn_start to Running with the real engine, against the time the
// engine alone needs to open the same two ports. Median of 10 runs each.
// Target: connect <= 1.2 x engine-alone + 100 ms.
#include <chrono>
#include <cstdio>
#include <vector>

#include "common/bench_common.hpp"
#include "common/connect_state.hpp"
#include "core/config_gen/xray_config.hpp"
#include "core/connection/connect.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

namespace {

using namespace vantrel;
using Steady = std::chrono::steady_clock;

using bench::median;
using bench::ms_since;

}  // namespace

int main() {
  constexpr int kRuns = 10;
  test::TempDir folder;
  // Started once and held until main returns, because the node used by both loops points at its
  // port.
  auto upstream = test::start_loopback_upstream(folder.path());
  if (!upstream) {
    std::fprintf(stderr, "upstream: %s\n", upstream.error().message.c_str());
    return 1;
  }
  // The id "n" is what conn_start is given below to find this node in the state.
  const Node node = bench::loopback_socks_node("n", "bench", upstream->port);

  std::vector<double> alone;
  std::vector<double> connect;
  for (int run = 0; run < kRuns; ++run) {
    Settings settings;
    settings.socks_port = test::free_loopback_port();
    settings.http_port = test::free_loopback_port();
    const auto config = build_xray_config({node}, settings, "127.0.0.1");
    const auto start = Steady::now();
    auto engine = test::EngineProcess::start({.folder = folder.path(),
                                              .name = "alone",
                                              .config = to_pretty_json(*config),
                                              .ports = {settings.socks_port, settings.http_port}});
    // Taken before the result is checked and before stop, so the time covers the start alone.
    alone.push_back(ms_since(start));
    if (!engine) return 1;
    engine->stop();
  }
  for (int run = 0; run < kRuns; ++run) {
    // Folder, state and runtime are new for each run, so every connect starts cold. The folder is
    // declared first and therefore removed last, after the state and runtime that use it are gone.
    test::TempDir data;
    auto state = bench::connect_state(data.path(), node);
    Runtime runtime(std::make_shared<SystemClock>());
    const auto start = Steady::now();
    const auto status = conn_start(state, runtime, "n");
    connect.push_back(ms_since(start));
    if (!status) {
      std::fprintf(stderr, "connect failed: %s\n", status.error().message.c_str());
      return 1;
    }
    // Stopping and joining come after the time is taken and end this run's work before the next
    // one begins.
    conn_stop(*state);
    runtime.join();
  }
  const double engine_ms = median(alone);
  const double connect_ms = median(connect);
  // An engine median of 200 ms allows 1.2 x 200 + 100 = 340 ms for the connect.
  const double budget = 1.2 * engine_ms + 100.0;
  std::printf(
      "engine alone: median %.1f ms\nconn_start to Running: median %.1f ms\n"
      "budget (1.2x + 100 ms): %.1f ms -> %s\n",
      engine_ms, connect_ms, budget, connect_ms <= budget ? "within" : "OVER");
  // The exit code tells a missed target (2) from a run that could not be measured (1), so a script
  // can treat them differently.
  return connect_ms <= budget ? 0 : 2;
}
