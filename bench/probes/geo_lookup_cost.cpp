// What one geo lookup of an unreachable address costs in CPU, piece by
// piece, on loopback only: the engine's HTTP inbound with a dead upstream
// stands in for the system proxy (as in a connection whose node is down),
// and the services' addresses are closed ports, so every request fails as
// it does for a user whose network blocks the services.
//
//   - reading the system proxy (GSettings, keyfile backend) as each lookup does;
//   - one GET to a closed port: by address, and by name (resolver thread);
//   - one GET through the engine: plain HTTP, and HTTPS (CONNECT, then TLS);
//   - geo_resolve of n addresses, groups of five, through the engine then
//     directly: CPU per address of this process and of the engine, wall time.
//
// CPU is this process's (all threads, getrusage) and the engine's
// (/proc/PID/stat), per operation in microseconds.
//
//   probes_geo_lookup_cost [addresses=200]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "core/connection/system_proxy.hpp"
#include "core/geo/geo_lookup.hpp"
#include "core/http/http_fetch.hpp"
#include "json/value.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

namespace {

using namespace vantrel;
using Steady = std::chrono::steady_clock;

double own_cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const long us = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000L +
                  usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  return static_cast<double>(us);
}

// user + system time of `pid`, microseconds.
double process_cpu_us(pid_t pid) { return bench::process_cpu_seconds(pid).value_or(0) * 1e6; }

struct Cost {
  double own_us = 0;
  double engine_us = 0;
  double wall_ms = 0;
};

// After one call that is not counted (a thread's first TLS connection
// loads the certificate store).
Cost measure(int count, pid_t engine, const std::function<void()>& once) {
  once();
  const double own = own_cpu_us();
  const double eng = engine > 0 ? process_cpu_us(engine) : 0;
  const auto start = Steady::now();
  for (int i = 0; i < count; ++i) once();
  Cost cost;
  cost.wall_ms = bench::ms_since(start) / count;
  cost.own_us = (own_cpu_us() - own) / count;
  cost.engine_us = engine > 0 ? (process_cpu_us(engine) - eng) / count : 0;
  return cost;
}

void print(const char* label, const Cost& cost) {
  std::printf("%-58s %8.0f us CPU  engine %6.0f us  wall %7.2f ms\n", label, cost.own_us,
              cost.engine_us, cost.wall_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const int addresses = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
  test::TempDir dir;
  // A private keyfile backend, chosen before GLib's first use of it.
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  adopt_default_settings_backend();

  const test::PortLease closed = test::reserve_loopback_port();
  const test::PortLease inbound = test::reserve_loopback_port();
  const json::SortedValue config = {
      {"log", {{"loglevel", "none"}}},
      {"inbounds",
       {{{"listen", "127.0.0.1"},
         {"port", inbound.port()},
         {"protocol", "http"},
         {"settings", json::SortedValue::object()}}}},
      {"outbounds",
       {{{"protocol", "socks"},
         {"settings", {{"servers", {{{"address", "127.0.0.1"}, {"port", closed.port()}}}}}}}}}};
  auto engine = test::EngineProcess::start(test::EngineLaunch{
      .folder = dir.path(), .config = config.dump(), .ports = {inbound.port()}});
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().message.c_str());
    return 1;
  }
  const pid_t engine_pid = engine->pid();

  auto store = make_gsettings_proxy_store();
  const std::string proxy = "127.0.0.1:" + std::to_string(inbound.port());
  if (!store->open() || !store->write(ProxyValueName::Enable, dword_value(1)) ||
      !store->write(ProxyValueName::Server, string_value(proxy))) {
    std::fprintf(stderr, "the GSettings proxy schema is needed\n");
    return 1;
  }
  if (!system_proxy_url(*store)) {
    std::fprintf(stderr, "the system proxy did not read back\n");
    return 1;
  }

  const std::string closed_at = "127.0.0.1:" + std::to_string(closed.port());
  FetchOptions direct;
  direct.total_timeout = std::chrono::seconds(8);
  FetchOptions proxied = direct;
  proxied.proxy = "http://" + proxy;

  std::printf("per operation, %d addresses in the resolve\n", addresses);
  print("system proxy read (ProxyEnable, ProxyServer)",
        measure(2000, 0, [&] { (void)system_proxy_url(*store); }));
  print("GET http://127.0.0.1:<closed>/ directly",
        measure(500, 0, [&] { (void)http_get("http://" + closed_at + "/", direct); }));
  print("GET http://localhost:<closed>/ directly (resolver thread)",
        measure(500, 0, [&] {
          (void)http_get("http://localhost:" + std::to_string(closed.port()) + "/", direct);
        }));
  print("GET http://<closed>/ through the engine, dead upstream",
        measure(20, engine_pid, [&] { (void)http_get("http://" + closed_at + "/", proxied); }));
  print("GET https://<closed>/ through the engine, dead upstream",
        measure(20, engine_pid, [&] { (void)http_get("https://" + closed_at + "/", proxied); }));

  // The command as the program runs it: a blocking pool of 16 threads.
  Runtime runtime{std::make_shared<SystemClock>()};
  auto state = std::make_shared<AppState>();
  state->data_dir = dir.path() / "data";
  auto options = std::make_shared<GeoLookupOptions>();
  options->services = IpServiceAddresses{.field_filter = "http://" + closed_at,
                                         .error_flag = "https://" + closed_at,
                                         .code_only = "https://" + closed_at,
                                         .ip_echo = "https://" + closed_at};
  options->system_proxy = store;
  std::vector<std::string> list;
  for (int i = 0; i < addresses; ++i) list.push_back("host" + std::to_string(i) + ".example.org");
  const auto resolve_all = [&](const std::vector<std::string>& some) {
    std::promise<std::size_t> answered;
    geo_resolve(state, runtime, options, some,
                [&](std::vector<GeoEntry> entries) { answered.set_value(entries.size()); });
    if (answered.get_future().get() != 0) std::fprintf(stderr, "unexpected answer\n");
  };
  // Every pool thread's first TLS connection, not counted: more lookups
  // than threads, so that each thread has loaded its store.
  resolve_all(std::vector<std::string>(list.begin(), list.begin() + 5));
  const double warm_own = own_cpu_us();
  std::vector<std::string> warm;
  for (int i = 0; i < 40; ++i) warm.push_back("warm" + std::to_string(i) + ".example.org");
  resolve_all(warm);
  std::printf("%-58s %8.0f us CPU\n", "geo_resolve of 40 addresses, threads' first TLS included",
              own_cpu_us() - warm_own);
  const Cost measured = [&] {
    const double own = own_cpu_us();
    const double eng = process_cpu_us(engine_pid);
    const auto start = Steady::now();
    resolve_all(list);
    return Cost{own_cpu_us() - own, process_cpu_us(engine_pid) - eng, bench::ms_since(start)};
  }();
  print("geo_resolve, per unreachable address (6 requests)",
        Cost{measured.own_us / addresses, measured.engine_us / addresses,
             measured.wall_ms / addresses});
  return 0;
}
