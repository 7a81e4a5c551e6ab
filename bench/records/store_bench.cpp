// Load and save of a generated nodes.json, against nlohmann alone parsing and
// dumping the same file; the load also against the reader it replaced (the
// strict reader over nlohmann's parser, then the records from the parsed
// value) and against simdjson's own DOM parse of the same file. Times are medians of in-process
// runs; the peak resident size (ru_maxrss) of each step is taken from a forked child that runs the
// step once, so it belongs to that step alone.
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

#include "child_sample.hpp"
#include "json/strict_reader.hpp"
#include "json/value.hpp"
#include "records/nlohmann_reader.hpp"  // bench/records
#include "records/stores.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

vantrel::Node generated_node(int i) {
  vantrel::Node node;
  node.id = "00000000-0000-4000-8000-" + std::to_string(100000000000 + i);
  node.name = "node " + std::to_string(i) + " \xE9\xA6\x99\xE6\xB8\xAF";
  node.protocol = i % 2 == 0 ? vantrel::Protocol::Vless : vantrel::Protocol::Trojan;
  node.address = "host" + std::to_string(i) + ".example.org";
  node.port = static_cast<std::uint16_t>(1000 + i % 60000);
  node.uuid = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
  node.password = "secret" + std::to_string(i);
  node.network = i % 3 == 0 ? vantrel::Network::Ws : vantrel::Network::Tcp;
  node.tls = true;
  node.sni = "sni.example.org";
  node.host = "cdn.example.org";
  node.path = "/path/" + std::to_string(i);
  node.alpn = {"h2", "http/1.1"};
  node.latency_ms = static_cast<std::uint64_t>(i % 500);
  node.sub_id = "sub-1";
  return node;
}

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
  // The reader before the bytes reader: nlohmann's SAX parser into a value,
  // then each node from the value.
  const auto old_load_job = [&] {
    const std::string bytes = read_file(file);
    auto doc = vantrel::bench::parse_strict_nlohmann(bytes);
    if (!doc || !doc->value.is_array()) std::exit(3);
    std::vector<vantrel::Node> nodes;
    nodes.reserve(doc->value.size());
    for (std::size_t i = 0; i < doc->value.size(); ++i) {
      const vantrel::json::KeyList none;
      auto node = vantrel::node_from_value(doc->value[i], none);
      if (!node) std::exit(3);
      nodes.push_back(std::move(*node));
    }
    if (nodes.size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  const auto dom_parse_job = [&] {
    simdjson::dom::parser parser;
    auto bytes = simdjson::padded_string::load(file.string());
    if (bytes.error()) std::exit(3);
    simdjson::dom::array array;
    if (parser.parse(bytes.value_unsafe()).get_array().get(array)) std::exit(3);
    if (array.size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  // The whole text into a value (command arguments take this way), now and before.
  const auto value_job = [&] {
    auto doc = vantrel::json::parse_strict(text);
    if (!doc || doc->value.size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  const auto old_value_job = [&] {
    auto doc = vantrel::bench::parse_strict_nlohmann(text);
    if (!doc || doc->value.size() != static_cast<std::size_t>(count)) std::exit(3);
  };
  const std::vector<Sample> loads = medians_alternating(
      kLoadRuns, {load_job, old_load_job, dom_parse_job, value_job, old_value_job});
  const Sample& load = loads[0];
  const Sample& old_load = loads[1];
  const Sample& dom_parse = loads[2];
  const Sample& value_parse = loads[3];
  const Sample& old_value_parse = loads[4];
  const Sample nlohmann_read = median_of(kRuns, [&] {
    const std::string bytes = read_file(file);
    const auto value = vantrel::json::Value::parse(bytes);
    if (value.size() != static_cast<std::size_t>(count)) std::exit(3);
  });
  // The flushed replacement alone, to tell the cost of durability apart.
  const Sample replace_only = median_of(kRuns, [&] {
    if (!vantrel::write_store_file(dir / "replaced.json", text)) std::exit(3);
  });
  // Parse once outside the timed part, then time the dump and the file write.
  const auto parsed = vantrel::json::Value::parse(text);
  const Sample nlohmann_dump = median_of(kRuns, [&] {
    const std::string bytes = parsed.dump(2);
    std::ofstream out(dir / "plain.json", std::ios::binary | std::ios::trunc);
    out << bytes;
  });

  std::printf(
      "nodes.json: %d nodes, %zu bytes, median of %d runs (the first five rows: %d, "
      "alternating)\n",
      count, text.size(), kRuns, kLoadRuns);
  std::printf("%-28s %10s %14s\n", "step", "ms", "peak RSS KiB");
  auto row = [&](const char* name, const Sample& s) {
    std::printf("%-28s %10.2f %14ld (+%ld over an idle child)\n", name, s.ms, s.max_rss_kib,
                s.max_rss_kib - baseline.max_rss_kib);
  };
  row("load_nodes", load);
  row("previous reader", old_load);
  row("simdjson DOM read+parse", dom_parse);
  row("parse_strict (a value)", value_parse);
  row("previous parse_strict", old_value_parse);
  row("nlohmann read+parse", nlohmann_read);
  row("save_nodes", save);
  row("nlohmann dump+write", nlohmann_dump);
  row("write_store_file alone", replace_only);
  std::printf("load / previous reader: %.2fx   load / simdjson DOM: %.2fx\n", load.ms / old_load.ms,
              load.ms / dom_parse.ms);
  std::printf("load / nlohmann: %.2fx   save / nlohmann: %.2fx\n", load.ms / nlohmann_read.ms,
              save.ms / nlohmann_dump.ms);
  if (std::getenv("VANTREL_BENCH_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
