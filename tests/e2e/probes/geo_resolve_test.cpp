// The geo lookup against local stand-ins for the IP services: cache use,
// groups, the order through the system proxy and directly, the per-address
// request forms on the wire, and the geo-cache.json writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/geo/geo_lookup.hpp"
#include "e2e/probes/fake_services.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "records/stores.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The address goes in as it stands, without escaping: ef("a.example") gives "/ef/a.example/json/".
// A test whose address holds reserved characters has to spell out the encoded path itself.
std::string ef(const std::string& address) { return "/ef/" + address + "/json/"; }
std::string co(const std::string& address) { return "/co/" + address + "/json"; }
// The query is part of the route key and of the logged path, so a lookup that asked for other
// fields, another order or another language would get the 404 answer and fail the comparison.
std::string ff(const std::string& address) {
  return "/ff/json/" + address + "?fields=status,country,city,countryCode&lang=zh-CN";
}
// The arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
// The names are given in English; the tests expect the lookup to turn the ones it knows into
// Chinese.
std::string error_flag_answer(const char* country, const char* city, const char* code) {
  return std::string(R"({"country_name":")") + country + R"(","city":")" + city +
         R"(","country_code":")" + code + R"("})";
}

// Member order matters: `services` is built from `dir`, and both are declared before `runtime`, so
// the servers and their folder are still there while the runtime is torn down. `state` and
// `options` are shared pointers handed to the lookup; tests change `options` only between calls.
class GeoResolveTest : public ::testing::Test {
 protected:
  // The "data" folder is only named here, not created, so a cache file found in it later proves
  // that a lookup wrote it. The CA file lets the client accept the certificate of the local HTTPS
  // server.
  GeoResolveTest() {
    state->data_dir = dir.path() / "data";
    options->services = services.addresses();
    options->client_base.ca_file = services.ca_file();
    options->request_timeout = 5s;
  }

  // Turns the callback form into a blocking call. The callback holds the promise by reference,
  // which works because this function does not return before the value is set. It must run once
  // per call, also for an empty list, since a promise takes one value.
  std::vector<GeoEntry> resolve(std::vector<std::string> addresses) {
    std::promise<std::vector<GeoEntry>> answer;
    geo_resolve(state, runtime, options, std::move(addresses),
                [&](std::vector<GeoEntry> entries) { answer.set_value(std::move(entries)); });
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(120s), std::future_status::ready);
    return future.get();
  }

  fs::path cache_file() const { return state->data_dir / kGeoCacheFile; }

  test::TempDir dir;
  test::FakeServices services{dir.path()};
  Runtime runtime{std::make_shared<SystemClock>()};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<GeoLookupOptions> options = std::make_shared<GeoLookupOptions>();
};

TEST_F(GeoResolveTest, CacheHitsAnswerInInputOrderWithoutRequestOrWrite) {
  *state->geo_cache.lock() = {{"b.example", GeoInfo{"日本", "东京", "JP"}},
                               {"c.example", GeoInfo{"香港", "香港", "HK"}}};
  // Five inputs make two entries: "c.example" loses its blank and tab, its second mention is
  // dropped as a duplicate, and the empty and all-blank strings are skipped.
  const auto entries = resolve({" c.example\t", "b.example", "c.example", "", "   "});
  // The label joins country and city with a dot, but names the place once when both are the same,
  // as for 香港.
  EXPECT_EQ(entries, (std::vector<GeoEntry>{{"c.example", "香港", "香港", "HK", "香港"},
                                            {"b.example", "日本", "东京", "JP", "日本·东京"}}));
  EXPECT_TRUE(services.requests().empty());
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_TRUE(resolve({}).empty());
}

TEST_F(GeoResolveTest, HitsComeFirstThenLookupsAndTheFileHoldsEveryEntry) {
  *state->geo_cache.lock() = {{"b.example", GeoInfo{"日本", "东京", "JP"}}};
  // Only the first service is routed. Its record is enough, so the other two are not asked and the
  // log holds a single path.
  services.route(ef("a.example"), 200, error_flag_answer("Germany", "Frankfurt", "DE"));
  const auto entries = resolve({"a.example", "b.example"});
  // The input names a.example first, yet the cached b.example leads the answer, because hits are
  // collected before any miss is looked up.
  EXPECT_EQ(entries,
            (std::vector<GeoEntry>{{"b.example", "日本", "东京", "JP", "日本·东京"},
                                   {"a.example", "德国", "法兰克福", "DE", "德国·法兰克福"}}));
  EXPECT_EQ(services.requests(), std::vector<std::string>{ef("a.example")});
  const auto stored = load_geo_cache(state->data_dir);
  // b.example was only in memory before the call. Finding it in the file shows that a write stores
  // the whole cache and not just the new records.
  EXPECT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored.at("a.example"), (GeoInfo{"德国", "法兰克福", "DE"}));
  EXPECT_EQ(stored.at("b.example"), (GeoInfo{"日本", "东京", "JP"}));

  // Known now: a second call asks nothing.
  services.clear_log();
  EXPECT_EQ(resolve({"a.example"}).size(), 1u);
  EXPECT_TRUE(services.requests().empty());
}

// Every per-address form: the status of a per-address answer is not looked
// at, a 5xx or a slow answer is no record, and the next service is asked.
TEST_F(GeoResolveTest, PerAddressFormsOnTheWire) {
  // Short enough that the 4 s answer of the last case times out, which moves the lookup on to the
  // second service.
  options->request_timeout = 800ms;
  struct Case {
    std::string address;
    std::vector<std::pair<std::string, std::pair<int, std::string>>> routes;
    double slow_error_flag = 0;
    std::optional<GeoInfo> expected;
    // The exact request order, which also shows that the lookup stops at the first service giving
    // a usable record.
    std::vector<std::string> asked;
  };
  // Routes pile up over the loop, so each case has its own address and cannot be answered by the
  // routes of an earlier one.
  const std::string a = "a.test", b = "b.test", c = "c.test", d = "d.test", e = "e.test";
  // The body decides. Case a takes a full record from a 500 and case c from a 404, while b's 200
  // with an error flag, c's non-JSON text and empty array, and d's blank country and "fail" status
  // are passed over. An unrouted path, as d's first, answers "{}" and counts as no record too.
  const Case cases[] = {
      {.address = a,
       .routes = {{ef(a), {500, error_flag_answer("Japan", "Osaka", "JP")}}},
       .expected = GeoInfo{"日本", "大阪", "JP"},
       .asked = {ef(a)}},
      {.address = b,
       .routes = {{ef(b), {200, R"({"error":true,"reason":"RateLimited"})"}},
                  {co(b), {200, R"({"country":"NL","city":"Amsterdam"})"}}},
       .expected = GeoInfo{"荷兰", "阿姆斯特丹", "NL"},
       .asked = {ef(b), co(b)}},
      {.address = c,
       .routes =
           {{ef(c), {503, "Service Unavailable"}},
            {co(c), {200, "[]"}},
            {ff(c),
             {404,
              R"({"status":"success","country":"United States","countryCode":"US","city":"Ashburn"})"}}},
       .expected = GeoInfo{"美国", "阿什本", "US"},
       .asked = {ef(c), co(c), ff(c)}},
      {.address = d,
       .routes = {{co(d), {200, R"({"country":""})"}}, {ff(d), {200, R"({"status":"fail"})"}}},
       .expected = std::nullopt,
       .asked = {ef(d), co(d), ff(d)}},
      {.address = e,
       .routes = {{ef(e), {200, error_flag_answer("Japan", "Tokyo", "JP")}},
                  {co(e), {200, R"({"country":"KR","city":"Seoul"})"}}},
       .slow_error_flag = 4.0,
       .expected = GeoInfo{"韩国", "首尔", "KR"},
       .asked = {ef(e), co(e)}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.address);
    services.clear_log();
    for (const auto& [path, answer] : test_case.routes) {
      const double delay = path == ef(test_case.address) ? test_case.slow_error_flag : 0;
      services.route(path, answer.first, answer.second, delay);
    }
    // Calls the lookup of one address directly, past the cache and the groups, so the three
    // services are asked strictly one after the other and the log order is fixed.
    EXPECT_EQ(geo_lookup(*options, test_case.address), test_case.expected);
    EXPECT_EQ(services.requests(), test_case.asked);
  }
}

TEST_F(GeoResolveTest, AddressesAreOnePathSegmentAndDotsAskNothing) {
  // The slash, question mark and hash of "a/b?c#d" must arrive as %2F, %3F and %23. Unescaped,
  // they would split the path or start a query or fragment. The colons of the IPv6 address below
  // stay as they are.
  services.route("/ef/a%2Fb%3Fc%23d/json/", 200, error_flag_answer("France", "Paris", "FR"));
  services.route(ef("2001:db8::5"), 200, error_flag_answer("Brazil", "S\u00e3o Paulo", "BR"));
  // Were the dots sent, the path would lose them and hit the exit-IP request.
  services.route("/ef/json/", 200, error_flag_answer("China", "Beijing", "CN"));
  // Four addresses go in and two entries come out: "." and ".." are dropped without an error and
  // do not disturb their neighbours.
  const auto entries = resolve({"a/b?c#d", ".", "..", "2001:db8::5"});
  EXPECT_EQ(entries,
            (std::vector<GeoEntry>{{"a/b?c#d", "法国", "巴黎", "FR", "法国·巴黎"},
                                   {"2001:db8::5", "巴西", "圣保罗", "BR", "巴西·圣保罗"}}));
  // One group: the two lookups run side by side, in either order.
  auto asked = services.requests();
  // After sorting, the IPv6 path comes first, as '2' sorts before 'a'. Comparing the whole list
  // also proves that the dots caused no third request.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{ef("2001:db8::5"), "/ef/a%2Fb%3Fc%23d/json/"}));
  EXPECT_FALSE(state->geo_cache.snapshot().contains("."));
}

// Nothing is routed, so all three services answer 404 with "{}". The second round asks all three
// again, because a failure is not remembered; a call that finds nothing also leaves the cache
// empty and writes no file.
TEST_F(GeoResolveTest, FailedAddressIsForgottenAndAskedAgain) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    services.clear_log();
    EXPECT_TRUE(resolve({"gone.example"}).empty());
    EXPECT_EQ(services.requests(), (std::vector<std::string>{ef("gone.example"), co("gone.example"),
                                                             ff("gone.example")}));
  }
  EXPECT_FALSE(fs::exists(cache_file()));
  EXPECT_TRUE(state->geo_cache.snapshot().empty());
}

// Twelve misses run as groups of five, five and two: no lookup of a group
// starts before every lookup of the group before has ended, and the answer
// keeps the input order although the first lookup ends last in its group.
TEST_F(GeoResolveTest, MissesRunInGroupsAndKeepTheirOrder) {
  std::vector<std::string> addresses;
  for (int i = 1; i <= 12; ++i) {
    addresses.push_back("10.0.0." + std::to_string(i));
    // The first lookup takes 0.6 s and the others 0.2 s, so an answer built in order of completion
    // would put the first address behind its group.
    services.route(ef(addresses.back()), 200, error_flag_answer("Japan", "", "JP"),
                   i == 1 ? 0.6 : 0.2);
  }
  const auto entries = resolve(addresses);
  ASSERT_EQ(entries.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(entries[i].address, addresses[i]);

  const auto lines = services.log_lines();
  auto position = [&](const std::string& line) {
    // A line that is absent gets the position lines.size(), behind every real line, so a lookup
    // that never logged its end fails the comparison below.
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  for (std::size_t later = 5; later < 12; ++later) {
    // Each lookup is compared with the group just before its own: indexes 5 to 9 with 0 to 4, and
    // 10 and 11 with 5 to 9. The first group has nothing before it, so the loop starts at 5.
    const std::size_t group_start = later < 10 ? 0 : 5;
    for (std::size_t earlier = group_start; earlier < group_start + 5; ++earlier) {
      EXPECT_LT(position("end " + ef(addresses[earlier])),
                position("start " + ef(addresses[later])))
          << addresses[earlier] << " / " << addresses[later];
    }
  }
}

TEST_F(GeoResolveTest, ACallerThatStopsWaitingEndsTheCallAfterTheGroupUnderWay) {
  std::vector<std::string> addresses;
  for (int i = 1; i <= 12; ++i) {
    addresses.push_back("10.0.1." + std::to_string(i));
    services.route(ef(addresses.back()), 200, error_flag_answer("Japan", "", "JP"));
  }
  // The caller goes away while the first group is under way.
  std::atomic<int> asked{0};
  // fetch_add returns the old count, so the first question is answered with true and every later
  // one with false. That lets the first group start and stops the call before the second.
  options->caller_waiting = [&] { return asked.fetch_add(1) == 0; };
  const auto entries = resolve(addresses);

  // The call still answers, with the five finished lookups, instead of dropping them or reporting
  // a failure.
  ASSERT_EQ(entries.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(entries[i].address, addresses[i]);
  const auto requests = services.requests();
  for (std::size_t i = 5; i < 12; ++i) {
    EXPECT_EQ(std::count(requests.begin(), requests.end(), ef(addresses[i])), 0) << addresses[i];
  }
  // What was found is kept, in memory and on disk.
  EXPECT_EQ(state->geo_cache.lock()->size(), 5u);
  EXPECT_TRUE(fs::exists(cache_file()));

  // A caller that waits to the end gets every lookup.
  options->caller_waiting = [] { return true; };
  // The five kept entries are now hits and the other seven are looked up, which makes twelve
  // again.
  EXPECT_EQ(resolve(addresses).size(), 12u);
}

TEST_F(GeoResolveTest, AllRequestsThroughAFailingSystemProxyThenDirectly) {
  auto store = std::make_shared<MemoryProxyStore>();
  // The lease keeps the port reserved with nobody listening, so connecting to the proxy fails. It
  // has to stay in scope for the whole test.
  const test::PortLease closed = test::reserve_loopback_port();
  store->put(ProxyValueName::Enable, dword_value(1));
  store->put(ProxyValueName::Server, string_value("127.0.0.1:" + std::to_string(closed.port())));
  options->system_proxy = store;
  // Only the second service has a record. On the direct pass the first one answers "{}" and the
  // third is no longer needed, which leaves two logged requests.
  services.route(co("p.example"), 200, R"({"country":"TW","city":"Taipei"})");
  const auto entries = resolve({"p.example"});
  EXPECT_EQ(entries, (std::vector<GeoEntry>{{"p.example", "台湾", "台北", "TW", "台湾·台北"}}));
  // The three proxied requests never reached the services.
  EXPECT_EQ(services.requests(), (std::vector<std::string>{ef("p.example"), co("p.example")}));

  // Switched off, the store is not read past ProxyEnable: directly at once.
  store->put(ProxyValueName::Enable, dword_value(0));
  // geo_lookup does not use the cache, so this really asks again although the call above has
  // already stored p.example.
  EXPECT_EQ(geo_lookup(*options, "p.example"), (GeoInfo{"台湾", "台北", "TW"}));
}

TEST_F(GeoResolveTest, ThroughTheEngineAsTheSystemProxyFieldFilterFirst) {
  const std::uint16_t port = test::free_loopback_port();
  const auto access_log = dir.path() / "access.log";
  auto engine = test::start_http_proxy_engine(dir.path(), port, access_log);
  ASSERT_TRUE(engine) << engine.error().message;

  auto store = std::make_shared<MemoryProxyStore>();
  store->put(ProxyValueName::Enable, dword_value(1));
  // The per-scheme form: HTTPS requests are sent to port 9 and plain HTTP ones to the engine.
  // Field-filter is the only plain-HTTP service, so it is the one that can be reached through the
  // engine.
  store->put(ProxyValueName::Server,
             string_value("https=127.0.0.1:9;http=127.0.0.1:" + std::to_string(port)));
  options->system_proxy = store;
  services.route(
      ff("8.8.4.4"), 200,
      R"({"status":"success","country":"美国","city":"Mountain View","countryCode":"US"})");
  // A country that is already Chinese is kept, and a city without a translation stays in its
  // original form.
  EXPECT_EQ(geo_lookup(*options, "8.8.4.4"), (GeoInfo{"美国", "Mountain View", "US"}));
  EXPECT_EQ(services.requests(), std::vector<std::string>{ff("8.8.4.4")});
  // A direct request would look the same in the services' log. Only the engine's access log,
  // naming the HTTP server as target, proves that the request went through the proxy.
  const std::string target = "127.0.0.1:" + std::to_string(services.http_port());
  EXPECT_NE(test::access_log_naming(access_log, {target}).find(target), std::string::npos);
}

TEST_F(GeoResolveTest, AnUnwritableDataDirectoryChangesNoAnswer) {
  fs::create_directories(dir.path());
  std::ofstream(dir.path() / "plain-file") << "x";
  // The parent is a regular file, so the data folder can't be created and the save must fail.
  state->data_dir = dir.path() / "plain-file" / "data";
  services.route(ef("w.example"), 200, error_flag_answer("Italy", "", "IT"));
  // Without a city the label is the country alone, with no trailing dot.
  EXPECT_EQ(resolve({"w.example"}),
            (std::vector<GeoEntry>{{"w.example", "意大利", "", "IT", "意大利"}}));
  EXPECT_TRUE(state->geo_cache.snapshot().contains("w.example"));
}

// Writers from many threads: never two at once on the one temporary file,
// and the file that stays holds every entry of the last snapshot.
TEST(GeoCacheFile, WritesAreSerialisedAndCompleteSnapshots) {
  test::TempDir dir;
  AppState state;
  state.data_dir = dir.path();
  std::atomic<int> writing{0};
  std::atomic<int> most{0};
  // Counts a writer in at the folder step and out at the folder flush, so `writing` is the number
  // of writes under way. Returning success lets the real write go on.
  const FileWriteHook hook = [&](FileWriteStep step) -> Result<void> {
    if (step == FileWriteStep::CreateFolder) {
      const int now = ++writing;
      int seen = most.load();
      // Raises `most` to `now` unless another thread has already stored as much. A failed exchange
      // reloads `seen`, so the condition is checked against the newer value.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
    }
    if (step == FileWriteStep::FlushFolder) --writing;
    return {};
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        // The lock lives in a temporary and ends with this statement, so the write below runs
        // without it and other threads can add entries meanwhile.
        state.geo_cache.lock()->insert_or_assign(
            "host-" + std::to_string(t) + "-" + std::to_string(i), GeoInfo{"日本", "", "JP"});
        write_geo_cache(state, hook);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  // 8 threads times 25 distinct names make 200. A writer that took its snapshot before waiting for
  // its turn could put an older state over a newer one, and entries would be missing here.
  EXPECT_EQ(load_geo_cache(dir.path()).size(), 200u);
  EXPECT_FALSE(fs::exists(dir.path() / "geo-cache.json.tmp"));
}

// A cache file that could not be read at start-up is left as it is.
TEST(GeoCacheFile, AFileThatCouldNotBeReadIsNotWritten) {
  test::TempDir dir;
  AppState state;
  state.data_dir = dir.path();
  const std::string kept = "{ unreadable this run }";
  std::ofstream(dir.path() / kGeoCacheFile, std::ios::binary) << kept;
  // Marks the file the way a failed read at start-up would. The mark, and not the content, is what
  // must hold back the write.
  state.unreadable_stores.add(kGeoCacheFile, Error{"Input/output error (os error 5)"});
  *state.geo_cache.lock() = {{"z.example", GeoInfo{"日本", "东京", "JP"}}};
  write_geo_cache(state);
  std::ifstream in(dir.path() / kGeoCacheFile, std::ios::binary);
  // Compared byte for byte, hence the binary mode on both streams. Otherwise the entry in memory
  // would have replaced content that might be readable on the next run.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kept);
  EXPECT_FALSE(fs::exists(dir.path() / "geo-cache.json.tmp"));
}

// The file holds one member per address, sorted, indented by two spaces,
// each record's keys in their declared order.
TEST(GeoCacheFile, WholeCacheInItsWrittenForm) {
  test::TempDir dir;
  AppState state;
  state.data_dir = dir.path();
  *state.geo_cache.lock() = {{"z.example", GeoInfo{"日本", "东京", "JP"}},
                             {"a.example", GeoInfo{"", "", ""}},
                             {"2001:db8::1", GeoInfo{"美国", "", "US"}}};
  write_geo_cache(state);
  std::ifstream in(dir.path() / kGeoCacheFile, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  // Keys sort as strings, so "2001:db8::1" stands before "a.example". Empty fields are written out
  // and not left out, and no newline follows the closing brace.
  EXPECT_EQ(text, R"({
  "2001:db8::1": {
    "country": "美国",
    "city": "",
    "code": "US"
  },
  "a.example": {
    "country": "",
    "city": "",
    "code": ""
  },
  "z.example": {
    "country": "日本",
    "city": "东京",
    "code": "JP"
  }
})");
  // The record with three empty fields is read back as well, so blank values do not make an entry
  // invalid.
  EXPECT_EQ(load_geo_cache(dir.path()).size(), 3u);
}

}  // namespace
}  // namespace vantrel
