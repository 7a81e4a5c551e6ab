// Load and save of a generated nodes.json, against nlohmann alone parsing and
// dumping the same file; the load also against simdjson's own DOM parse of the
// same file. Times are medians of in-process runs; the peak resident size
// (ru_maxrss) of each step is taken from a forked child that runs the step
// once, so it belongs to that step alone.
//
// The reader before the bytes reader (a strict reader over nlohmann's SAX
// parser, then each node from the parsed value) was measured here last at
// 10,000 nodes (7,096,028 bytes): load_nodes 13.5-14.3 ms against 114.9-124.4
// ms before (0.11x-0.12x), peak +21.8 MB against +42.2 MB; simdjson's DOM
// read+parse 6.3-6.4 ms (load / DOM 2.15x-2.22x); parse_strict into a value
// 106 ms against 156 ms before.
#include <malloc.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "json/strict_reader.hpp"
#include "json/value.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "util/private_file.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using vantrel::bench::generated_node;
using vantrel::bench::run_in_child;
using vantrel::bench::Sample;

// The time is the median of `runs` runs in this process (a forked child would
// pay copy-on-write faults on the shared heap); the peak memory comes from
// one run in a child of its own, forked after the heap has been trimmed so
// that memory freed by earlier runs does not count.
Sample median_of(int runs, const std::function<void()>& job) {
  // The child runs first, before the timed runs have grown this process's heap.
  ::malloc_trim(0);
  Sample sample = run_in_child(job);
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    job();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  sample.ms = times[times.size() / 2];
  return sample;
}

// The same for several jobs whose times are compared: their runs alternate,
// so that a change in the machine's load falls on all of them alike.
std::vector<Sample> medians_alternating(int runs, const std::vector<std::function<void()>>& jobs) {
  std::vector<Sample> samples;
  for (const auto& job : jobs) {
    ::malloc_trim(0);
    samples.push_back(run_in_child(job));
  }
  std::vector<std::vector<double>> times(jobs.size());
  for (int i = 0; i < runs; ++i) {
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      const auto start = Clock::now();
      jobs[j]();
      times[j].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    std::sort(times[j].begin(), times[j].end());
    samples[j].ms = times[j][times[j].size() / 2];
  }
  return samples;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  constexpr int kRuns = 9;
  constexpr int kLoadRuns = 15;
  const fs::path dir = fs::temp_directory_path() / ("vantrel-bench-" + std::to_string(::getpid()));

  // Everything is built before the children fork, so each child measures
  // only its own step (the baseline resident size of the data is shared).
  vantrel::AppState state;
  state.data_dir = dir;
  {
    auto nodes = state.nodes->lock();
    for (int i = 0; i < count; ++i) nodes->push_back(generated_node(i));
  }
  if (!vantrel::save_nodes(state)) return 1;
  const fs::path file = dir / vantrel::kNodesFile;
  const std::string text = read_file(file);
  if (vantrel::load_nodes(dir).size() != static_cast<std::size_t>(count)) return 1;

  const Sample baseline = median_of(kRuns, [] {});
  const Sample save = median_of(kRuns, [&] {
    if (!vantrel::save_nodes(state)) std::exit(3);
  });
  const auto load_job = [&] {
    if (vantrel::load_nodes(dir).size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  const auto dom_parse_job = [&] {
    simdjson::dom::parser parser;
    auto bytes = simdjson::padded_string::load(file.string());
    if (bytes.error()) std::exit(3);
    simdjson::dom::array array;
    if (parser.parse(bytes.value_unsafe()).get_array().get(array)) std::exit(3);
    if (array.size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  // The whole text into a value (command arguments take this way).
  const auto value_job = [&] {
    auto doc = vantrel::json::parse_strict(text);
    if (!doc || doc->value.size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  const std::vector<Sample> loads =
      medians_alternating(kLoadRuns, {load_job, dom_parse_job, value_job});
  const Sample& load = loads[0];
  const Sample& dom_parse = loads[1];
  const Sample& value_parse = loads[2];
  const Sample nlohmann_read = median_of(kRuns, [&] {
    const std::string bytes = read_file(file);
    const auto value = vantrel::json::Value::parse(bytes);
    if (value.size() != static_cast<std::size_t>(count)) std::exit(3);
  });
  // The flushed replacement alone, to tell the cost of durability apart.
  const Sample replace_only = median_of(kRuns, [&] {
    if (!vantrel::write_private_file(dir / "replaced.json", text)) std::exit(3);
  });
  // Parse once outside the timed part, then time the dump and the file write.
  const auto parsed = vantrel::json::Value::parse(text);
  const Sample nlohmann_dump = median_of(kRuns, [&] {
    const std::string bytes = parsed.dump(2);
    std::ofstream out(dir / "plain.json", std::ios::binary | std::ios::trunc);
    out << bytes;
  });

  std::printf(
      "nodes.json: %d nodes, %zu bytes, median of %d runs (the first three rows: %d, "
      "alternating)\n",
      count, text.size(), kRuns, kLoadRuns);
  std::printf("%-28s %10s %14s\n", "step", "ms", "peak RSS KiB");
  auto row = [&](const char* name, const Sample& s) {
    std::printf("%-28s %10.2f %14ld (+%ld over an idle child)\n", name, s.ms, s.max_rss_kib,
                s.max_rss_kib - baseline.max_rss_kib);
  };
  row("load_nodes", load);
  row("simdjson DOM read+parse", dom_parse);
  row("parse_strict (a value)", value_parse);
  row("nlohmann read+parse", nlohmann_read);
  row("save_nodes", save);
  row("nlohmann dump+write", nlohmann_dump);
  row("write_private_file alone", replace_only);
  std::printf("load / simdjson DOM: %.2fx\n", load.ms / dom_parse.ms);
  std::printf("load / nlohmann: %.2fx   save / nlohmann: %.2fx\n", load.ms / nlohmann_read.ms,
              save.ms / nlohmann_dump.ms);
  if (std::getenv("VANTREL_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
