// Slow IP services hold no thread that the other commands need: with every
// probe thread stuck in a geo lookup against a service that accepts and
// never answers, a connect and a subscription refresh still answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "e2e/loopback_engine_test.hpp"
#include "json/value.hpp"
#include "support/scripted_http_server.hpp"
#include "support/tcp_listeners.hpp"
#include "unit/commands/answer_collector.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

class BusyProbes : public test::LoopbackEngineTest {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    LoopbackEngineTest::SetUp();
    if (HasFatalFailure()) return;
    Sub sub;
    sub.id = "s";
    sub.url = subscription_.url("/sub");
    state_->subscriptions->lock()->push_back(sub);
    // Far longer than the test: a lookup ends only when the service goes.
    probes_.geo_request_timeout = 600s;
    dispatcher_.register_state(state_);
  }

  test::ScriptedHttpServer subscription_{[](const std::string&) {
    return std::optional<test::HttpReply>(
        test::ScriptedHttpServer::response(200, "OK", "trojan://secret@sub.example:443#S\n"));
  }};
  commands::ProbeServices probes_{runtime_};
  commands::Dispatcher dispatcher_{
      commands::CommandServices{.runtime = &runtime_, .probes = &probes_},
      commands::command_table()};
};

TEST_F(BusyProbes, ConnectAndRefreshAnswerWhileEveryLookupIsStuck) {
  // More lookups than the blocking pool has threads, so that they would
  // fill it if they ran there.
  constexpr int kCalls = 4;
  constexpr std::size_t kStuck = 8;  // the probe pool's threads
  test::AnswerCollector geo;
  {
    test::OpenListener silent;  // accepts, reads, never answers
    const std::string at = "http://127.0.0.1:" + std::to_string(silent.port());
    probes_.services =
        IpServiceAddresses{.field_filter = at, .error_flag = at, .code_only = at, .ip_echo = at};
    for (int call = 0; call < kCalls; ++call) {
      std::string payload = R"({"addresses":[)";
      for (int i = 0; i < 5; ++i) {
        payload +=
            (i > 0 ? ",\"" : "\"") + std::to_string(call) + "-" + std::to_string(i) + ".example\"";
      }
      ASSERT_TRUE(dispatcher_.invoke("geo_resolve", payload + "]}", "main", geo.sink()));
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (silent.accepted() < kStuck && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(silent.accepted(), kStuck);

    test::AnswerCollector others;
    ASSERT_TRUE(dispatcher_.invoke("sub_update", R"({"id":"s"})", "main", others.sink()));
    ASSERT_TRUE(
        dispatcher_.invoke("conn_start", R"({"nodeId":"upstream"})", "main", others.sink()));
    const auto answers = others.wait_for(2);
    // Both answered while no lookup had ended: every geo call is still
    // waiting, and no lookup beyond the probe pool's bound has started.
    EXPECT_TRUE(geo.answers().empty());
    EXPECT_EQ(silent.accepted(), kStuck);
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers) {
      ASSERT_TRUE(answer.ok) << answer.body;
      if (answer.body != "1") {
        EXPECT_EQ(json::Value::parse(answer.body)["state"], "Running");
      }
    }
    EXPECT_EQ(test::call(dispatcher_, "conn_stop").ok, true);
  }
  // The service has gone: the lookups fail at once and every call answers.
  const auto answers = geo.wait_for(kCalls);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  for (const auto& answer : answers) EXPECT_EQ(answer.body, "[]");
}

}  // namespace
}  // namespace vantrel
