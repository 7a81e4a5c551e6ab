// Hostile answers of an IP service, served from 127.0.0.1 without a length
// (the body ends when the connection closes): a per-address request of the
// field-filter service against each, measured in a forked child: wall and
// CPU time of the request, and the most memory it added (the peak resident
// size, reset before the request, less the size before it; a first request
// has set the HTTP client up). Target: under
// 50 ms of CPU and under 1 MiB for each hostile answer.
//
//   hostile_ip_answers_bench [filter]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "core/geo/ip_services.hpp"
#include "support/scripted_http_server.hpp"

namespace {

using vantrel::bench::run_in_child;
using vantrel::bench::Sample;
using vantrel::bench::status_kib;

constexpr std::size_t kMiB = 1024 * 1024;

std::string distinct_keys(std::size_t bytes) {
  std::string text = R"({"status":"success","country":"JP")";
  for (std::size_t i = 0; text.size() < bytes; ++i) text += ",\"k" + std::to_string(i) + "\":1";
  return text + "}";
}

// 60 KB: twelve levels of 4,000-byte keys, the innermost object repeating
// one key.
std::string repeats_below_deep_keys() {
  std::string text = R"({"status":"success","country":"JP","x":)";
  for (int level = 0; level < 12; ++level) {
    text += "{\"" + std::string(4000, static_cast<char>('a' + level)) + "\":";
  }
  text += R"({"a":0)";
  while (text.size() < 60'000) text += R"(,"a":0)";
  return text + "}" + std::string(13, '}');
}

struct Case {
  const char* name;
  std::function<std::string()> body;
};

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Resets the peak resident size to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
  double cpu_ms = 0;
  long extra_kib = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : "";
  const std::vector<Case> cases = {
      {"good answer",
       [] { return std::string(R"({"status":"success","country":"JP","city":"Tokyo"})"); }},
      {"1 MiB of distinct keys", [] { return distinct_keys(kMiB); }},
      {"32 MiB of distinct keys", [] { return distinct_keys(32 * kMiB); }},
      {"32 MiB of '['", [] { return std::string(32 * kMiB, '['); }},
      {"60 KB of repeats, deep keys", [] { return repeats_below_deep_keys(); }},
  };
  // The body of the case under way, made before its child starts, so that
  // the child's time is its own.
  std::string body;
  vantrel::test::ScriptedHttpServer server(
      [&](const std::string& head) -> std::optional<vantrel::test::HttpReply> {
        const bool warm_up =
            vantrel::test::ScriptedHttpServer::request_target(head).starts_with("/warm/");
        return vantrel::test::HttpReply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                                        (warm_up ? cases.front().body() : body));
      });

  std::printf("%-28s %10s %10s %12s\n", "answer", "wall ms", "cpu ms", "extra KiB");
  std::fflush(stdout);
  for (const Case& c : cases) {
    if (std::strstr(c.name, filter) == nullptr) continue;
    body = c.body();
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const Sample s = run_in_child([&] {
      const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
      vantrel::IpServiceAddresses services;
      vantrel::FetchOptions client;
      client.total_timeout = std::chrono::minutes(30);
      // The HTTP and TLS libraries set themselves up on the first request:
      // that is not the answer's cost.
      services.field_filter = base + "/warm";
      (void)vantrel::lookup_ip_fields_service(services, client, "203.0.113.1");
      services.field_filter = base;
      reset_peak();
      Measured measured;
      const long before_kib = status_kib("VmRSS:");
      const double before = cpu_ms();
      const auto info = vantrel::lookup_ip_fields_service(services, client, "203.0.113.1");
      measured.cpu_ms = cpu_ms() - before;
      measured.extra_kib = status_kib("VmHWM:") - before_kib;
      std::printf("    -> %s\n", info ? ("a record: " + info->country).c_str() : "nothing");
      std::fflush(stdout);
      if (::write(fds[1], &measured, sizeof measured) != sizeof measured) std::exit(1);
    });
    Measured measured;
    if (::read(fds[0], &measured, sizeof measured) != sizeof measured) return 1;
    ::close(fds[0]);
    ::close(fds[1]);
    std::printf("%-28s %10.1f %10.1f %12ld\n", c.name, s.ms, measured.cpu_ms, measured.extra_kib);
    std::fflush(stdout);
  }
  return 0;
}
