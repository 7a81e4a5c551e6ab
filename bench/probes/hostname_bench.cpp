// latency_test_all over host-name nodes with an injected resolver that
// answers every name after 2 s (127.0.0.1; the ports open, refused and
// silent by thirds), and a conn_start with the real engine started while
// the test runs, against the same connect alone (median of 3). Targets: the
// test of all within 2 x (2 s + the 3 s time-out); the connect during the
// test as fast as alone.
//
//   probes_hostname_bench [nodes=1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_common.hpp"
#include "common/connect_state.hpp"
#include "core/connection/connect.hpp"
#include "core/latency/latency_commands.hpp"
#include "core/latency/tcp_latency.hpp"
#include "records/node.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/tcp_listeners.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using bench::median;
using bench::ms_since;
using Steady = std::chrono::steady_clock;

// This is both the resolver's delay and a term of the target in run(), so changing it moves the
// two together.
constexpr auto kLookup = 2s;

class SlowResolver : public HostResolver {
 public:
  // The sleep blocks the calling thread, so each lookup holds one thread for the full 2 s. The
  // name is ignored: since every node resolves to loopback, its port alone decides how the
  // connection ends.
  std::expected<std::vector<asio::ip::address>, ResolveError> resolve(
      const std::string& /*host*/) override {
    std::this_thread::sleep_for(kLookup);
    return std::vector{asio::ip::make_address("127.0.0.1")};
  }
};

// Returns 0 when the test of all meets its target, 2 when it runs over, and 1 when the upstream or
// a connect fails.
int run(std::size_t node_count) {
  raise_open_file_limit();
  test::TempDir folder;
  auto upstream = test::start_loopback_upstream(folder.path());
  if (!upstream) {
    std::fprintf(stderr, "upstream: %s\n", upstream.error().message.c_str());
    return 1;
  }
  const Node conn_node = bench::loopback_socks_node("conn", "conn", upstream->port);

  std::vector<double> alone;
  // Each run has its own data folder, state and Runtime, so nothing held in them carries over to
  // the next.
  for (int run = 0; run < 3; ++run) {
    test::TempDir data;
    auto state = bench::connect_state(data.path(), conn_node);
    Runtime runtime(std::make_shared<SystemClock>());
    const auto start = Steady::now();
    const auto status = conn_start(state, runtime, "conn");
    alone.push_back(ms_since(start));
    if (!status) {
      std::fprintf(stderr, "connect failed: %s\n", status.error().message.c_str());
      return 1;
    }
    // The clock has already been read, so stopping adds nothing to the figure.
    conn_stop(*state);
  }

  test::OpenListener open(false);
  const test::PortLease refused = test::reserve_loopback_port();
  test::SilentListener silent;
  test::TempDir data;
  auto state = bench::connect_state(data.path(), conn_node);
  {
    auto nodes = state->nodes->lock();
    for (std::size_t i = 0; i < node_count; ++i) {
      Node node;
      node.id = "n" + std::to_string(i);
      node.name = node.id;
      node.address = "node-" + std::to_string(i) + ".test";
      // Nodes 0, 3, 6 get the open port, 1, 4, 7 the refused one and 2, 5, 8 the silent one; 1,000
      // nodes split into 334, 333 and 333.
      node.port = i % 3 == 0 ? open.port() : i % 3 == 1 ? refused.port() : silent.port();
      nodes->push_back(std::move(node));
    }
  }
  Runtime runtime(std::make_shared<SystemClock>());
  LatencyProber prober(runtime, std::make_shared<SlowResolver>());
  const LatencyTimeouts timeouts;
  const auto start = Steady::now();
  std::promise<double> answered;
  latency_test_all(state, prober, timeouts.all,
                   [&](Result<std::string>) { answered.set_value(ms_since(start)); });
  // A tenth of one lookup: the connect begins while the first lookups are still asleep.
  std::this_thread::sleep_for(200ms);
  const auto connect_start = Steady::now();
  const auto status = conn_start(state, runtime, "conn");
  const double during = ms_since(connect_start);
  // Waits before status is checked, because the callback refers to start and answered and must
  // have run before any return. It reads the clock itself, so a connect that outlasts the test
  // does not lengthen test_ms.
  const double test_ms = answered.get_future().get();
  if (!status) {
    std::fprintf(stderr, "connect failed: %s\n", status.error().message.c_str());
    return 1;
  }
  conn_stop(*state);

  // With a 2 s lookup and a 3 s time-out this is 2 x (2000 + 3000) = 10000 ms.
  const double target =
      2.0 * std::chrono::duration<double, std::milli>(kLookup + timeouts.all).count();
  std::printf("host-name nodes            %zu (lookup %lld ms each)\n", node_count,
              static_cast<long long>(std::chrono::milliseconds(kLookup).count()));
  std::printf("latency_test_all wall      %.0f ms (target %.0f ms) -> %s\n", test_ms, target,
              test_ms <= target ? "within" : "OVER");
  std::printf("conn_start alone           median %.0f ms\n", median(alone));
  // Printed for comparison with the line above; the exit code depends on test_ms alone.
  std::printf("conn_start during the test %.0f ms\n", during);
  return test_ms <= target ? 0 : 2;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  const std::size_t nodes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1'000;
  return vantrel::run(nodes);
}
