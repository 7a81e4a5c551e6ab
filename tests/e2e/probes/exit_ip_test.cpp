// The exit-IP probe against local stand-ins for the IP services: the service
// order, the budget, the location lookup, each service's answer forms over the
// wire, and the proxied path through the real engine's HTTP inbound.
#include "core/geo/exit_ip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/probes/fake_services.hpp"
#include "support/engine_harness.hpp"
#include "texts.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFieldsExit =
    "/ff/json/?fields=status,query,country,city,countryCode&lang=zh-CN";
constexpr const char* kErrorFlagExit = "/ef/json/";
constexpr const char* kCodeOnlyExit = "/co/json";
constexpr const char* kEchoExit = "/echo/?format=json";

std::string fields_lookup(const std::string& ip) {
  return "/ff/json/" + ip + "?fields=status,country,city,countryCode&lang=zh-CN";
}

class ExitIpTest : public ::testing::Test {
 protected:
  Result<IpProbeResult> probe(std::optional<std::string> proxy, ExitIpTimings timings = {}) {
    FetchOptions base;
    base.ca_file = services.ca_file();
    return probe_exit_ip(services.addresses(), clock, proxy, timings, base);
  }

  test::TempDir dir;
  test::FakeServices services{dir.path()};
  SystemClock clock;
};

TEST_F(ExitIpTest, FirstServiceWithALocationAnswersAfterOneRequest) {
  services.route(
      kErrorFlagExit, 200,
      R"({"ip":" 203.0.113.7\n","country_name":"Japan","city":"Tokyo","country_code":"JP"})");
  const auto result = probe(std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->ip, "203.0.113.7");
  EXPECT_EQ(result->country, "日本");
  EXPECT_EQ(result->city, "东京");
  EXPECT_EQ(result->code, "JP");
  EXPECT_EQ(result->label, "日本·东京");
  EXPECT_EQ(services.requests(), std::vector<std::string>{kErrorFlagExit});
}

// An answer longer than the cap is not read to its end and counts as a
// failure: the next service answers.
TEST_F(ExitIpTest, AnAnswerOverTheSizeCapFailsLikeAnyOther) {
  services.route(kErrorFlagExit, 200,
                 R"({"ip":"203.0.113.6","country_name":"Japan"})" + std::string(1 << 20, ' '));
  services.route(kCodeOnlyExit, 200, R"({"ip":"203.0.113.9","country":"JP"})");
  const auto result = probe(std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->ip, "203.0.113.9");
  EXPECT_EQ(services.requests(), (std::vector<std::string>{kErrorFlagExit, kCodeOnlyExit}));
}

TEST_F(ExitIpTest, AnIpWithoutLocationGetsExactlyOneFieldsLookup) {
  services.route(kErrorFlagExit, 200, R"({"ip":"203.0.113.8","country_name":""})");
  services.route(fields_lookup("203.0.113.8"), 200,
                 R"({"status":"success","country":"美国","city":"Los Angeles","countryCode":"US"})",
                 0.3);
  const auto result = probe(std::nullopt);
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result,
            (IpProbeResult{"203.0.113.8", "美国", "洛杉矶", "US", "美国·洛杉矶", result->ms}));
  EXPECT_EQ(services.requests(),
            (std::vector<std::string>{kErrorFlagExit, fields_lookup("203.0.113.8")}));
  // The time includes the location lookup.
  EXPECT_GE(result->ms, 300u);
}

// Each failing answer form makes the probe ask the next service; the echo
// service never gives a location, and its failed lookup leaves the place empty.
TEST_F(ExitIpTest, FailingFormsFallThroughToTheEchoServiceInTheDirectOrder) {
  services.route(kErrorFlagExit, 503, R"({"ip":"198.51.100.1"})");
  services.route(kCodeOnlyExit, 200, "<html>not json</html>");
  services.route(kEchoExit, 200, R"({"ip":"198.51.100.2"})");
  services.route(fields_lookup("198.51.100.2"), 200, R"({"status":"fail"})");
  const auto result = probe("   ");
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, (IpProbeResult{"198.51.100.2", "", "", "", "", result->ms}));
  EXPECT_EQ(services.requests(), (std::vector<std::string>{kErrorFlagExit, kCodeOnlyExit, kEchoExit,
                                                           fields_lookup("198.51.100.2")}));
}

TEST_F(ExitIpTest, FourQuickFailuresAskEveryServiceThenFail) {
  services.route(kErrorFlagExit, 200, R"({"error":false,"ip":"198.51.100.3"})");
  services.route(kCodeOnlyExit, 200, R"(["198.51.100.3"])");
  services.route(kEchoExit, 200, R"({"ip":"  "})");
  services.route(kFieldsExit, 200, R"({"status":"Success","query":"198.51.100.3"})");
  const auto result = probe("");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, texts::kExitIpFailed);
  EXPECT_EQ(services.requests(),
            (std::vector<std::string>{kErrorFlagExit, kCodeOnlyExit, kEchoExit, kFieldsExit}));
}

TEST_F(ExitIpTest, TwoTimedOutServicesSpendTheBudget) {
  services.route(kErrorFlagExit, 200, R"({"ip":"198.51.100.4"})", 5.0);
  services.route(kCodeOnlyExit, 200, R"({"ip":"198.51.100.4"})", 5.0);
  services.route(kEchoExit, 200, R"({"ip":"198.51.100.4"})");
  // libcurl may end a request a hair before its time-out; the budget here is
  // spent by two time-outs and not by one, with room for a slow machine.
  const auto result =
      probe(std::nullopt, ExitIpTimings{.request_timeout = 1000ms, .budget = 1900ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, texts::kExitIpFailed);
  EXPECT_EQ(services.requests(), (std::vector<std::string>{kErrorFlagExit, kCodeOnlyExit}));
}

TEST_F(ExitIpTest, AProxyTextThatGivesNoUrlFailsInsteadOfProbingDirectly) {
  services.route(kFieldsExit, 200, R"({"status":"success","query":"192.0.2.1","country":"US"})");
  services.route(kErrorFlagExit, 200, R"({"ip":"192.0.2.1","country_name":"US"})");
  for (const char* proxy : {"http://", "ftp://127.0.0.1:21", "http://[::1"}) {
    SCOPED_TRACE(proxy);
    const auto result = probe(std::string(proxy));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, texts::kExitIpFailed);
  }
  EXPECT_TRUE(services.requests().empty());
}

// The proxied path for real: the engine's HTTP inbound carries the plain
// request and, after a failed first service, the TLS one; its access log shows both.
TEST_F(ExitIpTest, ThroughTheEnginesHttpInboundInTheProxyOrder) {
  const std::uint16_t port = test::free_loopback_port();
  const auto access_log = dir.path() / "access.log";
  auto engine = test::start_http_proxy_engine(dir.path(), port, access_log);
  ASSERT_TRUE(engine) << engine.error().message;

  services.route(
      kFieldsExit, 200,
      R"({"status":"success","query":"192.0.2.9","country":"德国","city":"Frankfurt","countryCode":"DE"})");
  const auto plain = probe("127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain,
            (IpProbeResult{"192.0.2.9", "德国", "法兰克福", "DE", "德国·法兰克福", plain->ms}));

  services.clear_log();
  services.route(kFieldsExit, 500, "{}");
  services.route(
      kErrorFlagExit, 200,
      R"({"ip":"192.0.2.10","country_name":"Canada","city":"Vancouver","country_code":"CA"})");
  const auto tls = probe("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(tls) << tls.error().message;
  EXPECT_EQ(tls->label, "加拿大·温哥华");
  EXPECT_EQ(services.requests(), (std::vector<std::string>{kFieldsExit, kErrorFlagExit}));

  // The engine writes its access log asynchronously.
  const std::string http_target = "127.0.0.1:" + std::to_string(services.http_port());
  const std::string https_target = "127.0.0.1:" + std::to_string(services.https_port());
  const std::string logged = test::access_log_naming(access_log, {http_target, https_target});
  EXPECT_NE(logged.find(http_target), std::string::npos) << logged;
  EXPECT_NE(logged.find(https_target), std::string::npos) << logged;
}

}  // namespace
}  // namespace vantrel
