// geo-cache.json writes of a cache of n addresses, median of 5 writes each,
// for n and 2n (a linear write takes about twice as long for 2n). Target:
// 10,000 addresses under 20 ms.
//
//   probes_geo_cache_bench [addresses=10000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "core/geo/geo_lookup.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

namespace {

double median_write_ms(std::size_t addresses) {
  vantrel::test::TempDir dir;
  vantrel::AppState state;
  state.data_dir = dir.path();
  {
    auto cache = state.geo_cache.lock();
    for (std::size_t i = 0; i < addresses; ++i) {
      cache->insert_or_assign("node-" + std::to_string(i) + ".example.org",
                              vantrel::GeoInfo{"日本", "东京", "JP"});
    }
  }
  std::vector<double> runs;
  for (int run = 0; run < 5; ++run) {
    const auto start = std::chrono::steady_clock::now();
    vantrel::write_geo_cache(state);
    runs.push_back(vantrel::bench::ms_since(start));
  }
  return vantrel::bench::median(runs);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10'000;
  const double one = median_write_ms(n);
  const double two = median_write_ms(2 * n);
  std::printf("write of %zu addresses   median %.1f ms\n", n, one);
  std::printf("write of %zu addresses   median %.1f ms (%.2fx)\n", 2 * n, two, two / one);
  return 0;
}
