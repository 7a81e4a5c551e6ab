// Import of a base64 subscription body into a list that already holds nodes,
// duplicates included: `import_bench [links] [existing nodes]` (defaults
// 100000 and 10000). Each measurement runs in a forked child, so the reported
// peak resident size (ru_maxrss) belongs to that measurement; the inputs are
// built before the fork and are part of every child's resident size, so the
// idle child's figure is printed beside it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "import/import_text.hpp"
#include "import/subscription_body.hpp"
#include "state/app_state.hpp"

namespace {

namespace fs = std::filesystem;

const char* const kVmessPayload =
    "eyJ2IjoiMiIsInBzIjoidm1lc3Mgbm9kZSIsImFkZCI6InZtLmV4YW1wbGUub3JnIiwicG9ydCI6IjQ0MyIsImlk"
    "IjoiM2YyNTA0ZTAtNGY4OS00MWQzLTlhMGMtMDMwNWU4MmMzMzAxIiwibmV0Ijoid3MiLCJ0bHMiOiJ0bHMifQ==";

// The i-th link of the generated body; links with equal i are duplicates.
std::string generated_link(int i) {
  const std::string n = std::to_string(i);
  const std::string port = std::to_string(1000 + i % 60000);
  switch (i % 5) {
    case 0:
      return "vless://3f2504e0-4f89-41d3-9a0c-0305e82c3301@host" + n + ".example.org:" + port +
             "?type=ws&security=tls&sni=sni.example.org&host=cdn.example.org&path=%2Fws" + n +
             "&alpn=h2,http/1.1#vless%20" + n;
    case 1:
      return "trojan://secret" + n + "@host" + n + ".example.org:" + port +
             "?security=tls&sni=sni.example.org#trojan%20" + n;
    case 2:
      return "vless://" + n + "@[2001:db8::" + std::to_string(i % 9999) + "]:" + port +
             "?security=reality&pbk=PK&sid=ab&flow=xtls-rprx-vision#reality%20" + n;
    case 3: return "ss://aes-128-gcm:pw" + n + "@ss" + n + ".example.org:" + port + "#ss%20" + n;
    default:
      return "socks5://user" + n + ":pass@socks" + n + ".example.org:" + port + "#socks " + n;
  }
}

using vantrel::bench::encode_base64;

// `links` links: every 20th repeats one of the existing nodes, every 20th
// (offset by 10) repeats an earlier link of the body; one vmess link in 50.
std::string generated_body(int links, int existing) {
  std::string text;
  for (int i = 0; i < links; ++i) {
    int index = existing + i;
    if (i % 20 == 0 && existing > 0) index = i % existing;
    if (i % 20 == 10 && i > 0) index = existing + i / 2;
    if (i % 50 == 7) {
      text.append("vmess://").append(kVmessPayload);
    } else {
      text.append(generated_link(index));
    }
    text.push_back('\n');
  }
  return encode_base64(text);
}

using vantrel::bench::run_in_child;
using vantrel::bench::Sample;

Sample median_of(int runs, const std::function<void()>& job) {
  std::vector<Sample> samples;
  for (int i = 0; i < runs; ++i) samples.push_back(run_in_child(job));
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
  return samples[samples.size() / 2];
}

std::vector<vantrel::Node> existing_nodes(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text.append(generated_link(i)).push_back('\n');
  auto nodes = vantrel::parse_nodes(text);
  if (!nodes || nodes->size() != static_cast<std::size_t>(count)) std::exit(1);
  return std::move(*nodes);
}

}  // namespace

int main(int argc, char** argv) {
  const int links = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int existing = argc > 2 ? std::atoi(argv[2]) : 10000;
  constexpr int kRuns = 5;
  const fs::path dir =
      fs::temp_directory_path() / ("vantrel-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  const std::string body = generated_body(links, existing);
  vantrel::AppState state;
  state.data_dir = dir;
  *state.nodes->lock() = existing_nodes(existing);

  const Sample idle = median_of(kRuns, [] {});
  // The whole road of an import: text -> batch -> merge -> nodes.json.
  const Sample whole = median_of(kRuns, [&] {
    auto batch = vantrel::import_nodes_from_text(body);
    if (!batch) std::exit(3);
    auto result = vantrel::merge_imported_nodes(state, std::move(*batch), vantrel::kSourceText);
    if (!result) std::exit(3);
    std::printf("added %zu, skipped %zu, list now %zu\n", result->count, result->skipped,
                state.nodes->lock()->size());
    std::fflush(stdout);
  });
  // The same without the store write (records' save_nodes, measured on its own below).
  const Sample unsaved = median_of(kRuns, [&] {
    auto batch = vantrel::import_nodes_from_text(body);
    if (!batch) std::exit(3);
    auto nodes = state.nodes->lock();
    vantrel::merge_nodes(*nodes, std::move(*batch));
  });
  const Sample parse_only = median_of(kRuns, [&] {
    if (!vantrel::import_nodes_from_text(body)) std::exit(3);
  });
  // The merge alone at growing sizes: linear means the time per node stays flat.
  std::printf("%-34s %10s %14s %12s\n", "step", "ms", "peak RSS KiB", "us per node");
  for (int scale : {4, 2, 1}) {
    const int part = links / scale;
    const std::string part_body = generated_body(part, existing);
    auto batch = vantrel::import_nodes_from_text(part_body);
    if (!batch) return 1;
    const Sample merge = median_of(kRuns, [&] {
      auto nodes = state.nodes->lock();
      vantrel::merge_nodes(*nodes, std::move(*batch));
    });
    std::printf("merge_nodes, %7d links          %10.2f %14ld %12.3f\n", part, merge.ms,
                merge.max_rss_kib, merge.ms * 1000.0 / (part + existing));
  }
  std::printf("import_nodes_from_text (parse)     %10.2f %14ld\n", parse_only.ms,
              parse_only.max_rss_kib);
  std::printf("parse + merge (no save)            %10.2f %14ld\n", unsaved.ms, unsaved.max_rss_kib);
  std::printf("whole import incl. save            %10.2f %14ld\n", whole.ms, whole.max_rss_kib);
  std::printf("idle child                         %10.2f %14ld\n", idle.ms, idle.max_rss_kib);
  std::printf("body: %d links, %zu bytes of base64; list: %d nodes; median of %d runs\n", links,
              body.size(), existing, kRuns);
  fs::remove_all(dir);
  return 0;
}
