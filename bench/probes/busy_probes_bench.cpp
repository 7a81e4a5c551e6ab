// conn_start (the real engine, to Running) and sub_update (a loopback
// subscription of one link) through the real dispatcher, sent together, alone
// and beside 4 and 16 geo_resolve calls of 5 addresses each whose IP services
// accept the connection and never answer (each run with fresh calls, sent
// once the lookups hold their connections). Answer times are medians of the
// runs; each is timed from its call to its answer.
// Target: beside the geo calls, at most 50 ms above alone.
//
//   probes_busy_probes_bench [request limit ms=2000] [runs=5]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "common/bench_common.hpp"
#include "common/connect_state.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/scripted_http_server.hpp"
#include "support/tcp_listeners.hpp"

namespace {

using namespace vantrel;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The answers of one or more calls, from any thread.
class Answers {
 public:
  commands::AnswerSink sink() {
    return [inner = inner_](commands::Answer answer) {
      std::lock_guard lock(inner->mutex);
      inner->answers.push_back(std::move(answer));
      inner->changed.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(inner_->mutex);
    return inner_->changed.wait_for(lock, limit, [&] { return inner_->answers.size() >= count; });
  }
  std::size_t count() {
    std::lock_guard lock(inner_->mutex);
    return inner_->answers.size();
  }

 private:
  struct Inner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<commands::Answer> answers;
  };
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

// The answer times of sub_update and conn_start, sent together; each is
// timed from its call to its answer. Exits when one fails.
struct Pair {
  double sub_update_ms = 0;
  double conn_start_ms = 0;
};

class Timed {
 public:
  explicit Timed(std::string_view command) : command_(command) {}
  commands::AnswerSink sink() {
    start_ = Steady::now();
    return [inner = inner_, start = start_](commands::Answer answer) {
      std::lock_guard lock(inner->mutex);
      inner->ms = bench::ms_since(start);
      inner->answer = std::move(answer);
      inner->done = true;
      inner->changed.notify_all();
    };
  }
  double wait() {
    std::unique_lock lock(inner_->mutex);
    if (!inner_->changed.wait_for(lock, 600s, [&] { return inner_->done; }) || !inner_->answer.ok) {
      std::fprintf(stderr, "%s: %s\n", command_.c_str(), inner_->answer.body.c_str());
      std::exit(1);
    }
    return inner_->ms;
  }

 private:
  struct Inner {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    double ms = 0;
    commands::Answer answer;
  };
  std::string command_;
  Steady::time_point start_;
  std::shared_ptr<Inner> inner_ = std::make_shared<Inner>();
};

Pair both(commands::Dispatcher& dispatcher) {
  Timed update("sub_update");
  Timed start("conn_start");
  dispatcher.invoke("sub_update", R"({"id":"s"})", "main", update.sink());
  dispatcher.invoke("conn_start", R"({"nodeId":"n"})", "main", start.sink());
  Pair pair{update.wait(), start.wait()};
  Answers stopped;
  dispatcher.invoke("conn_stop", "{}", "main", stopped.sink());
  return pair;
}

}  // namespace

int main(int argc, char** argv) {
  const auto limit = std::chrono::milliseconds(argc > 1 ? std::atoi(argv[1]) : 2000);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    ::unsetenv(name);
  }

  test::TempDir folder;
  auto upstream = test::start_loopback_upstream(folder.path());
  if (!upstream) {
    std::fprintf(stderr, "upstream: %s\n", upstream.error().message.c_str());
    return 1;
  }
  test::ScriptedHttpServer subscription([](const std::string&) {
    return std::optional<test::HttpReply>(
        test::ScriptedHttpServer::response(200, "OK", "trojan://secret@sub.example:443#S\n"));
  });

  test::TempDir data;
  auto state =
      bench::connect_state(data.path(), bench::loopback_socks_node("n", "bench", upstream->port));
  Sub sub;
  sub.id = "s";
  sub.url = subscription.url("/sub");
  state->subscriptions->lock()->push_back(sub);

  // The program's runtime and probe services, as the shell assembles them.
  Runtime runtime(std::make_shared<SystemClock>());
  commands::ProbeServices probes(runtime);
  probes.geo_request_timeout = limit;
  commands::Dispatcher dispatcher(commands::CommandServices{.runtime = &runtime, .probes = &probes},
                                  commands::command_table());
  dispatcher.register_state(state);

  std::vector<double> updates;
  std::vector<double> starts;
  for (int run = 0; run < runs; ++run) {
    const Pair pair = both(dispatcher);
    updates.push_back(pair.sub_update_ms);
    starts.push_back(pair.conn_start_ms);
  }
  const double alone_update = bench::median(updates);
  const double alone_start = bench::median(starts);
  std::printf("request limit %lld ms, %d runs, medians\n", static_cast<long long>(limit.count()),
              runs);
  std::printf("%-26s conn_start %8.1f ms   sub_update %8.1f ms\n", "alone", alone_start,
              alone_update);

  bool within = true;
  for (const int calls : {4, 16}) {
    updates.clear();
    starts.clear();
    bool geo_busy = true;
    for (int run = 0; run < runs; ++run) {
      Answers geo;
      {
        // Accepts every connection and never answers.
        test::OpenListener silent;
        const std::string at = "http://127.0.0.1:" + std::to_string(silent.port());
        probes.services = IpServiceAddresses{
            .field_filter = at, .error_flag = at, .code_only = at, .ip_echo = at};
        for (int call = 0; call < calls; ++call) {
          std::string payload = R"({"addresses":[)";
          for (int i = 0; i < 5; ++i) {
            payload += (i > 0 ? ",\"h" : "\"h") + std::to_string(call) + "-" + std::to_string(i) +
                       ".example\"";
          }
          payload += "]}";
          dispatcher.invoke("geo_resolve", payload, "main", geo.sink());
        }
        // The lookups hold their connections before the measured calls go out.
        const auto deadline = Steady::now() + 60s;
        while (silent.accepted() < 8 && Steady::now() < deadline) {
          std::this_thread::sleep_for(5ms);
        }
        const Pair pair = both(dispatcher);
        updates.push_back(pair.sub_update_ms);
        starts.push_back(pair.conn_start_ms);
        geo_busy = geo_busy && geo.count() == 0;
      }  // the listener goes: the lookups left fail at once
      if (!geo.wait_for(static_cast<std::size_t>(calls), 600s)) return 1;
    }
    const double update = bench::median(updates);
    const double start = bench::median(starts);
    const bool ok = start <= alone_start + 50 && update <= alone_update + 50;
    within = within && ok;
    std::printf("%-26s conn_start %8.1f ms   sub_update %8.1f ms   (%+.1f / %+.1f ms)%s%s\n",
                ("beside " + std::to_string(calls) + " geo_resolve").c_str(), start, update,
                start - alone_start, update - alone_update, ok ? "" : "  OVER",
                geo_busy ? "" : "  (a geo call had answered meanwhile)");
  }
  std::printf("target: at most 50 ms above alone -> %s\n", within ? "within" : "OVER");
  runtime.join();
  return within ? 0 : 2;
}
