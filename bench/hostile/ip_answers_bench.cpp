// Hostile answers of an IP service, served from 127.0.0.1 without a length
// (the body ends when the connection closes): a per-address request of the
// field-filter service against each, measured in a forked child: wall and
// CPU time, the child's peak resident size, and that peak less the one of a
// child that read a small, good answer. Target: under 50 ms of CPU and
// under 1 MiB more memory for each hostile answer.
//
//   hostile_ip_answers_bench [filter]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "core/geo/ip_services.hpp"
#include "support/scripted_http_server.hpp"

namespace {

using vantrel::bench::run_in_child;
using vantrel::bench::Sample;

constexpr std::size_t kMiB = 1024 * 1024;

std::string distinct_keys(std::size_t bytes) {
  std::string text = R"({"status":"success","country":"JP")";
  for (std::size_t i = 0; text.size() < bytes; ++i) text += ",\"k" + std::to_string(i) + "\":1";
  return text + "}";
}

struct Case {
  const char* name;
  const char* path;  // the service's base path on the server
  std::function<std::string()> body;
};

double cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : "";
  const std::vector<Case> cases = {
      {"good answer (baseline)", "/good",
       [] { return std::string(R"({"status":"success","country":"JP","city":"Tokyo"})"); }},
      {"1 MiB of distinct keys", "/keys1", [] { return distinct_keys(kMiB); }},
      {"32 MiB of distinct keys", "/keys32", [] { return distinct_keys(32 * kMiB); }},
      {"32 MiB of '['", "/open32", [] { return std::string(32 * kMiB, '['); }},
  };
  vantrel::test::ScriptedHttpServer server(
      [&](const std::string& head) -> std::optional<vantrel::test::HttpReply> {
        const std::string target = vantrel::test::ScriptedHttpServer::request_target(head);
        for (const Case& c : cases) {
          if (target.rfind(std::string(c.path) + "/", 0) == 0) {
            return vantrel::test::HttpReply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                                            c.body());
          }
        }
        return vantrel::test::HttpReply(
            vantrel::test::ScriptedHttpServer::response(404, "Not Found", "{}"));
      });

  double baseline_kib = 0;
  std::printf("%-28s %10s %10s %12s %12s\n", "answer", "wall ms", "cpu ms", "peak KiB",
              "extra KiB");
  for (const Case& c : cases) {
    if (c.path != std::string("/good") && std::strstr(c.name, filter) == nullptr) continue;
    int fds[2];
    if (::pipe(fds) != 0) return 1;
    const Sample s = run_in_child([&] {
      vantrel::IpServiceAddresses services;
      services.field_filter = "http://127.0.0.1:" + std::to_string(server.port()) + c.path;
      vantrel::FetchOptions client;
      client.total_timeout = std::chrono::minutes(30);
      const double before = cpu_ms();
      const auto info = vantrel::lookup_ip_fields_service(services, client, "203.0.113.1");
      const double spent = cpu_ms() - before;
      std::printf("    -> %s\n", info ? ("a record: " + info->country).c_str() : "nothing");
      std::fflush(stdout);
      if (::write(fds[1], &spent, sizeof spent) != sizeof spent) std::exit(1);
    });
    double spent = 0;
    if (::read(fds[0], &spent, sizeof spent) != sizeof spent) return 1;
    ::close(fds[0]);
    ::close(fds[1]);
    if (baseline_kib == 0) baseline_kib = static_cast<double>(s.max_rss_kib);
    std::printf("%-28s %10.1f %10.1f %12ld %12.0f\n", c.name, s.ms, spent, s.max_rss_kib,
                static_cast<double>(s.max_rss_kib) - baseline_kib);
    std::fflush(stdout);
  }
  return 0;
}
