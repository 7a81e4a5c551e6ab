// node_list of many nodes, answered through the dispatcher as JSON text,
// against the store writer for the same list: save_nodes whole (text, file,
// flush) and the writer's indented text alone, built the way save_nodes
// builds it. Then the poll pair, conn_status and log_recent of 100 lines of
// 200 bytes, per pair. Times are medians of in-process runs.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "common/bench_common.hpp"
#include "json/text_writer.hpp"
#include "records/detail/record_text.hpp"
#include "records/stores.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vantrel::bench::generated_node;
using vantrel::bench::median;

// Median time of one run of `job`, in microseconds.
double median_us(int runs, const std::function<void()>& job) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    job();
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path dir =
      fs::temp_directory_path() / ("vantrel-cmd-bench-" + std::to_string(::getpid()));

  auto state = std::make_shared<vantrel::AppState>();
  state->data_dir = dir;
  {
    auto nodes = state->nodes->lock();
    for (int i = 0; i < count; ++i) nodes->push_back(generated_node(i));
  }
  vantrel::Runtime runtime(std::make_shared<vantrel::SystemClock>(),
                           vantrel::Runtime::Options{.workers = 1, .blocking_threads = 1});
  vantrel::commands::Dispatcher dispatcher(vantrel::commands::CommandServices{.runtime = &runtime},
                                           vantrel::commands::command_table());
  dispatcher.register_state(state);

  std::size_t answered_bytes = 0;
  auto sink = [&](vantrel::commands::Answer answer) {
    if (!answer.ok) std::exit(3);
    answered_bytes = answer.body.size();
  };
  auto node_list = [&] { dispatcher.invoke("node_list", "{}", "main", sink); };
  node_list();
  const std::size_t answer_size = answered_bytes;

  constexpr int kRuns = 21;
  // The two are timed in alternation, so a busy machine slows both alike;
  // the ratio is the median of the per-round ratios.
  std::size_t text_size = 0;
  auto store_text = [&] {
    auto nodes = state->nodes->lock();
    std::string text;
    auto writer = vantrel::json::TextWriter::indented(text);
    writer.begin_array();
    for (const auto& node : *nodes) vantrel::records_detail::write_node(writer, node);
    writer.end_array();
    text_size = text.size();
  };
  std::vector<double> list_times, text_times, ratios;
  for (int i = 0; i < kRuns; ++i) {
    list_times.push_back(median_us(1, node_list));
    text_times.push_back(median_us(1, store_text));
    ratios.push_back(list_times.back() / text_times.back());
  }
  const double list_us = median(list_times);
  const double text_us = median(text_times);
  const double ratio = median(ratios);
  const double save_us = median_us(kRuns, [&] {
    if (!vantrel::save_nodes(*state)) std::exit(3);
  });

  // The poll pair: a running status and a full log of 200-byte lines.
  for (int i = 0; i < 500; ++i) {
    std::string line = "[xray] " + std::to_string(i) + " ";
    line.resize(200, 'x');
    state->log_ring->push(line);
  }
  state->conn.lock()->state = vantrel::ConnState::Running;
  state->conn_started_at = runtime.clock().unix_seconds() - 100;
  constexpr int kPairs = 2000;
  const double pairs_us = median_us(kRuns, [&] {
    for (int i = 0; i < kPairs; ++i) {
      dispatcher.invoke("conn_status", "{}", "main", sink);
      dispatcher.invoke("log_recent", R"({"limit":100})", "main", sink);
    }
  });
  const std::size_t log_answer = answered_bytes;

  std::printf("node_list: %d nodes, answer %zu bytes, store text %zu bytes, median of %d runs\n",
              count, answer_size, text_size, kRuns);
  std::printf("%-34s %10.1f us\n", "node_list through the dispatcher", list_us);
  std::printf("%-34s %10.1f us\n", "store writer text alone", text_us);
  std::printf("%-34s %10.1f us\n", "save_nodes (text, file, flush)", save_us);
  std::printf(
      "node_list / store text: %.2fx (median of per-round ratios)   node_list / save_nodes: "
      "%.2fx\n",
      ratio, list_us / save_us);
  std::printf("poll pair (conn_status + log_recent of 100 x 200 bytes, %zu-byte answer): %.2f us\n",
              log_answer, pairs_us / kPairs);
  fs::remove_all(dir);
  return 0;
}
