// latency_test_all over many nodes at loopback ports, a third each open,
// refused and silent (a full listen queue: the SYN gets no answer). Reports
// the wall time against one time-out, the peak of open descriptors against
// the limit, outcomes that name a descriptor shortage (must be none), and
// the memory added by the run.
//
//   latency_all_bench [nodes=10000] [soft open-file limit=hard limit]
#include <dirent.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/bench_common.hpp"
#include "core/latency/latency_commands.hpp"
#include "core/latency/tcp_latency.hpp"
#include "records/node.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/tcp_listeners.hpp"
#include "texts.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using bench::status_kib;

// Counts the entries of /proc/self/fd, including the descriptor that opendir itself holds during
// the scan. With only 0, 1 and 2 open there are six entries, so the result is 4. If opendir fails
// the result is 0, which cannot raise a recorded peak.
std::size_t open_descriptors() {
  std::size_t count = 0;
  if (DIR* fds = ::opendir("/proc/self/fd"); fds != nullptr) {
    while (::readdir(fds) != nullptr) ++count;
    ::closedir(fds);
  }
  return count > 2 ? count - 2 : 0;  // "." and ".."
}

// Samples the descriptor count until stopped.
class DescriptorSampler {
 public:
  // The thread starts here and captures this, so the object has to stay in place until stop() has
  // joined it.
  DescriptorSampler() {
    thread_ = std::thread([this] {
      while (!stop_) {
        const std::size_t now = open_descriptors();
        // Only this thread writes peak_, so a separate compare and store loses no update. A spike
        // that falls between two samples is not seen.
        if (now > peak_) peak_ = now;
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  // Call exactly once, before destruction: a std::thread that is still joinable ends the program
  // when destroyed, and a second join throws. The flag is set first because the loop has no other
  // way out.
  std::size_t stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// Measures the same nodes twice, first through the prober for the individual outcomes, then
// through the whole command. Returns 0 only if the final check on shortages, odd outcomes, the
// answer and the descriptor peak holds.
int run(std::size_t node_count, long soft_limit) {
  const std::uint64_t raised = raise_open_file_limit();
  if (soft_limit > 0) {
    rlimit limits{};
    ::getrlimit(RLIMIT_NOFILE, &limits);
    // Only the soft limit changes. This happens before the listeners and the prober exist, so they
    // all work under the requested limit.
    limits.rlim_cur = static_cast<rlim_t>(soft_limit);
    ::setrlimit(RLIMIT_NOFILE, &limits);
  }
  // Read back rather than assumed: if setrlimit refused the value, for example one above the hard
  // limit, the report and the final check still use the limit in force.
  rlimit limits{};
  ::getrlimit(RLIMIT_NOFILE, &limits);

  std::vector<std::unique_ptr<test::OpenListener>> open;
  std::vector<test::PortLease> refused;
  std::vector<std::unique_ptr<test::SilentListener>> silent;
  // Four ports of each kind, so that no single listener takes a whole third of the nodes.
  for (int i = 0; i < 4; ++i) {
    // Handshakes complete in the kernel queue: no descriptor of ours per connection.
    open.push_back(std::make_unique<test::OpenListener>(false));
    refused.push_back(test::reserve_loopback_port());
    silent.push_back(std::make_unique<test::SilentListener>());
  }
  test::TempDir dir;
  auto state = std::make_shared<AppState>();
  state->data_dir = dir.path();
  {
    auto nodes = state->nodes->lock();
    for (std::size_t i = 0; i < node_count; ++i) {
      Node node;
      node.id = "n" + std::to_string(i);
      node.name = node.id;
      node.address = "127.0.0.1";
      // Moves on after each group of three, so the pattern repeats every 12 nodes. Node 7 has 7 %
      // 3 = 1 and (7 / 3) % 4 = 2, which gives refused[2].
      const std::size_t spot = (i / 3) % 4;
      node.port = i % 3 == 0   ? open[spot]->port()
                  : i % 3 == 1 ? refused[spot].port()
                               : silent[spot]->port();
      nodes->push_back(std::move(node));
    }
  }

  Runtime runtime(std::make_shared<SystemClock>());
  LatencyProber prober(runtime, make_system_resolver());
  const LatencyTimeouts timeouts;
  // Both baselines are taken once the listeners, nodes and prober exist, so their cost is not
  // counted as the run's.
  const std::size_t descriptors_before = open_descriptors();
  const long rss_before = status_kib("VmRSS:");

  // The outcomes themselves, to count them.
  std::vector<LatencyTarget> targets;
  for (const Node& node : state->nodes->snapshot()) targets.push_back({node.address, node.port});
  DescriptorSampler sampler;
  auto start = std::chrono::steady_clock::now();
  std::promise<std::vector<LatencyOutcome>> measured;
  // Called directly because the command answers with a string, not with the outcome of each node.
  // Waiting on the future keeps the captured promise alive until the callback has run, and keeps
  // this measurement from overlapping the next.
  prober.measure_all(targets, timeouts.all, [&](std::vector<LatencyOutcome> outcomes) {
    measured.set_value(std::move(outcomes));
  });
  const auto outcomes = measured.get_future().get();
  const double measure_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  // The whole command: measure, store, save nodes.json, answer.
  start = std::chrono::steady_clock::now();
  std::promise<Result<std::string>> answered;
  // Probes all the nodes again, so its time compares with measure_ms; the difference is roughly
  // what storing and saving add.
  latency_test_all(state, prober, timeouts.all,
                   [&](Result<std::string> answer) { answered.set_value(std::move(answer)); });
  const auto answer = answered.get_future().get();
  const double command_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Stopped after both measurements, so the peak covers the two of them.
  const std::size_t peak_descriptors = sampler.stop();
  // VmHWM is the highest resident size since the process started, so the difference takes in both
  // measurements and the target list. For example, 51200 - 20480 = 30720 KiB is printed as 30.0
  // MiB.
  const long extra_kib = status_kib("VmHWM:") - rss_before;

  std::size_t ok = 0, refused_count = 0, timed_out = 0, shortage = 0, other = 0;
  for (const auto& outcome : outcomes) {
    if (outcome) {
      // Failures are told apart by their text. On Linux, error 24 is the process's own descriptor
      // limit and 23 the system-wide one; both count as a shortage. The closing bracket in the
      // pattern keeps a longer number with the same first digits from matching.
      ++ok;
    } else if (outcome.error().find("Too many open files") != std::string::npos ||
               outcome.error().find("(os error 24)") != std::string::npos ||
               outcome.error().find("(os error 23)") != std::string::npos) {
      ++shortage;
    } else if (outcome.error().find("(os error 111)") != std::string::npos) {
      ++refused_count;
    } else if (outcome.error() == texts::kLatencyTimeout) {
      ++timed_out;
    } else {
      // Anything unrecognised lands here and fails the run, so a change in the wording of the
      // error texts shows up as a failure.
      ++other;
    }
  }
  std::size_t stored = 0;
  // Takes a new snapshot, since the values were stored by the command after the targets were
  // copied. Each has_value() adds 0 or 1.
  for (const Node& node : state->nodes->snapshot()) stored += node.latency_ms.has_value();

  std::printf("nodes                      %zu (open/refused/silent by thirds)\n", node_count);
  std::printf("open-file limit            soft %llu (raised to %llu), hard %llu\n",
              static_cast<unsigned long long>(limits.rlim_cur),
              static_cast<unsigned long long>(raised),
              static_cast<unsigned long long>(limits.rlim_max));
  std::printf("bound in flight            %zu (peak %zu)\n", prober.max_in_flight(),
              prober.peak_in_flight());
  std::printf("time-out per node          %lld ms\n", static_cast<long long>(timeouts.all.count()));
  // A ratio near 1 means the silent nodes waited out their time-outs together; with a 3000 ms
  // time-out, 3300 ms prints as 1.10x.
  std::printf("measure_all wall           %.0f ms (%.2fx the time-out)\n", measure_ms,
              measure_ms / static_cast<double>(timeouts.all.count()));
  std::printf("latency_test_all wall      %.0f ms (%.2fx the time-out), answer %s\n", command_ms,
              command_ms / static_cast<double>(timeouts.all.count()), answer ? "ok" : "error");
  std::printf("outcomes                   ok %zu, refused %zu, timed out %zu, other %zu\n", ok,
              refused_count, timed_out, other);
  std::printf("descriptor-shortage texts  %zu (retries %zu)\n", shortage,
              prober.descriptor_retries());
  std::printf("latency_ms stored          %zu\n", stored);
  std::printf("descriptors                before %zu, peak %zu, limit %llu\n", descriptors_before,
              peak_descriptors, static_cast<unsigned long long>(limits.rlim_cur));
  std::printf("extra memory (peak RSS)    %.1f MiB\n", static_cast<double>(extra_kib) / 1024.0);
  // Wall times, memory and the stored count are reported but do not decide the result. The peak
  // must stay strictly below the soft limit, as reaching it would leave no descriptor to spare.
  const bool good =
      shortage == 0 && other == 0 && answer.has_value() && peak_descriptors < limits.rlim_cur;
  return good ? 0 : 1;
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  const std::size_t nodes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  // 0 keeps the raised limit, and so does a negative number or text that is not a number, since
  // run() acts only on values above 0.
  const long soft_limit = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 0;
  return vantrel::run(nodes, soft_limit);
}
