// The four probe commands through the dispatcher: arguments, what is stored
// and saved, and the answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "e2e/probes/fake_services.hpp"
#include "json/strict_reader.hpp"
#include "records/stores.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"
#include "support/tcp_listeners.hpp"
#include "texts.hpp"
#include "unit/commands/answer_collector.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using commands::Answer;

// Holds every lookup until released, then answers 127.0.0.1.
class GateResolver : public HostResolver {
 public:
  // Ignores the host name and blocks the calling thread with no time limit until open() is called.
  // Tests use that pause to change the node list in the middle of a measurement.
  std::expected<std::vector<asio::ip::address>, ResolveError> resolve(const std::string&) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return std::vector{asio::ip::make_address("127.0.0.1")};
  }
  // Returns at once if a lookup has already arrived, since the count never goes down, so it does
  // not matter which side is first. After 60 s it gives up silently and the test's later checks
  // have to fail.
  void wait_for_lookup() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [&] { return waiting_ > 0; });
  }
  // One-way: once open, the gate lets all later lookups through. The flag is set under the mutex
  // so that a lookup about to wait cannot miss the change.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  // Serves both directions, a lookup having arrived and the gate having opened, so each change
  // wakes all waiters and each rechecks its own condition.
  std::condition_variable changed_;
  // Lookups that have ever arrived, not those waiting now.
  int waiting_ = 0;
  bool open_ = false;
};

// The name is derived from the id, so id "a" is called "node a", which the rename test relies on.
// Leaving out `latency` makes a node that has not been measured yet.
Node node(std::string id, std::string address, std::uint16_t port,
          std::optional<std::uint64_t> latency = std::nullopt) {
  Node n;
  n.id = std::move(id);
  n.name = "node " + n.id;
  n.protocol = Protocol::Trojan;
  n.address = std::move(address);
  n.port = port;
  n.password = "pw";
  n.latency_ms = latency;
  return n;
}

// `probes` and `dispatcher` refer to `runtime`, so they are declared after it and destroyed before
// it. The destructor body runs before any member goes, which is what lets it open the gate in
// time.
class ProbeCommandsTest : public ::testing::Test {
 protected:
  // The dispatcher holds a pointer to `probes`, so addresses set here, after it was built, still
  // reach the commands.
  ProbeCommandsTest() {
    state->data_dir = dir.path() / "data";
    probes.services = services.addresses();
    probes.client_base.ca_file = services.ca_file();
    // The test of all keeps its own 3 s per node: the silent node costs that
    // long, and a loaded machine's loopback connects stay far inside it.
    dispatcher.register_state(state);
  }
  // A failed test must not leave a lookup parked in the runtime it joins.
  ~ProbeCommandsTest() override { gate->open(); }

  // Waits for the answer, so it doesn't suit tests that must act while a command is running; those
  // use invoke() with a collector.
  Answer call(std::string_view command, std::string_view payload = "{}") {
    return test::call(dispatcher, command, payload);
  }
  fs::path nodes_file() const { return state->data_dir / kNodesFile; }

  test::TempDir dir;
  test::FakeServices services{dir.path()};
  Runtime runtime{std::make_shared<SystemClock>()};
  std::shared_ptr<GateResolver> gate = std::make_shared<GateResolver>();
  commands::ProbeServices probes{runtime, gate, 32};
  commands::Dispatcher dispatcher{commands::CommandServices{.runtime = &runtime, .probes = &probes},
                                  commands::command_table()};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

TEST_F(ProbeCommandsTest, LatencyTestStoresASuccessAndSaves) {
  // The node below has a literal address, which needs no lookup, so the measurement passes
  // although the gate is still closed.
  test::OpenListener open;
  *state->nodes->lock() = {node("a", "127.0.0.1", open.port(), 999)};
  const Answer answer = call("latency_test", R"({"nodeId":"a"})");
  ASSERT_TRUE(answer.ok) << answer.body;
  const Node stored = state->nodes->snapshot().front();
  ASSERT_TRUE(stored.latency_ms.has_value());
  // The old figure is 999, so a smaller one proves that a new measurement replaced it.
  EXPECT_LT(*stored.latency_ms, 999u);
  // The answer is the node as stored, new latency included, and the file holds the same.
  EXPECT_EQ(answer.body, node_to_json(stored));
  EXPECT_EQ(load_nodes(state->data_dir), std::vector<Node>{stored});
}

TEST_F(ProbeCommandsTest, LatencyTestFailuresStoreNothingAndWriteNothing) {
  const test::PortLease closed = test::reserve_loopback_port();
  *state->nodes->lock() = {node("a", "127.0.0.1", closed.port(), 42)};
  struct Case {
    std::string_view payload;
    std::string error;
  };
  // An unknown id, an id with a trailing blank (ids are not trimmed), a refused connection, and a
  // missing argument, whose text is nested inside the general one for invalid arguments.
  const Case cases[] = {
      {R"({"nodeId":"b"})", std::string(texts::kNodeNotFound)},
      {R"({"nodeId":"a "})", std::string(texts::kNodeNotFound)},
      {R"({"nodeId":"a"})", format_text(texts::kLatencyConnectFailed, os_error_text(ECONNREFUSED))},
      {R"({})", format_text(texts::kInvalidArgs, "nodeId", "latency_test",
                            format_text(texts::kMissingRequiredKey, "latency_test", "nodeId"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const Answer answer = call("latency_test", c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, c.error);
  }
  // The old 42 survives the refused connection: a failure neither clears nor replaces an earlier
  // figure.
  EXPECT_EQ(state->nodes->snapshot().front().latency_ms, 42u);
  EXPECT_FALSE(fs::exists(nodes_file()));
}

TEST_F(ProbeCommandsTest, LatencyTestOfANodeDeletedMeanwhileAnswersItAndStillSaves) {
  test::OpenListener open;
  *state->nodes->lock() = {node("a", "gate.test", open.port()), node("b", "127.0.0.1", 1)};
  test::AnswerCollector collector;
  // invoke() returns while the command is still running, and the answer reaches the collector
  // later. The name "gate.test" needs a lookup, so the command stops at the gate.
  ASSERT_TRUE(dispatcher.invoke("latency_test", R"({"nodeId":"a"})", "main", collector.sink()));
  gate->wait_for_lookup();
  {
    // The block ends the lock before the gate opens; the command needs the node list itself to
    // store its result.
    auto nodes = state->nodes->lock();
    nodes->erase(nodes->begin());
  }
  gate->open();
  const auto answers = collector.wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].ok) << answers[0].body;
  const auto answered = read_node_json(answers[0].body);
  ASSERT_TRUE(answered);
  // The command answers from the copy it took at the start, with the measured latency added, so
  // the deletion does not turn into "not found".
  EXPECT_EQ(answered->id, "a");
  EXPECT_TRUE(answered->latency_ms.has_value());
  // Only b is in the file: the save ran, and the deleted node was not put back by it.
  EXPECT_EQ(load_nodes(state->data_dir), std::vector<Node>{node("b", "127.0.0.1", 1)});
}

TEST_F(ProbeCommandsTest, LatencyTestOfANodeRenamedMeanwhileAnswersTheOldName) {
  test::OpenListener open;
  *state->nodes->lock() = {node("a", "gate.test", open.port())};
  test::AnswerCollector collector;
  ASSERT_TRUE(dispatcher.invoke("latency_test", R"({"nodeId":"a"})", "main", collector.sink()));
  gate->wait_for_lookup();
  // Done while the command waits at the gate, so it already holds its copy with the old name.
  state->nodes->lock()->front().name = "renamed";
  gate->open();
  const auto answers = collector.wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].ok) << answers[0].body;
  const auto answered = read_node_json(answers[0].body);
  ASSERT_TRUE(answered);
  const Node stored = state->nodes->snapshot().front();
  // Only the latency is carried over to the stored node. Writing the whole copy back would undo
  // the rename.
  EXPECT_EQ(answered->name, "node a");
  EXPECT_EQ(stored.name, "renamed");
  EXPECT_EQ(stored.latency_ms, answered->latency_ms);
  EXPECT_TRUE(stored.latency_ms.has_value());
}

TEST_F(ProbeCommandsTest, AFailedSaveAnswersItsTextAndKeepsTheLatencyInMemory) {
  test::OpenListener open;
  std::ofstream(dir.path() / "plain-file") << "x";
  // A folder below a regular file cannot be created, so each save fails with ENOTDIR.
  state->data_dir = dir.path() / "plain-file" / "data";
  *state->nodes->lock() = {node("a", "127.0.0.1", open.port())};
  for (auto [name, payload] :
       {std::pair{"latency_test", R"({"nodeId":"a"})"}, std::pair{"latency_test_all", "{}"}}) {
    SCOPED_TRACE(name);
    // Cleared for each command, so that the second round cannot pass on the figure left by the
    // first.
    state->nodes->lock()->front().latency_ms.reset();
    const Answer answer = call(name, payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, os_error_text(ENOTDIR));
    // The latency is stored before the save and is not taken back when the save fails.
    EXPECT_TRUE(state->nodes->snapshot().front().latency_ms.has_value());
  }
}

TEST_F(ProbeCommandsTest, LatencyTestAllStoresSuccessesOnTheFirstNodeOfAnId) {
  test::OpenListener open;
  const test::PortLease closed = test::reserve_loopback_port();
  test::SilentListener silent;
  // Longer than any measurement can take, so that a new figure never equals
  // it (a loaded machine's loopback connect can take 7 ms).
  constexpr std::uint64_t kOld = 3'600'000;
  *state->nodes->lock() = {
      node("ok", "127.0.0.1", open.port(), kOld), node("refused", "127.0.0.1", closed.port(), 8),
      node("silent", "127.0.0.1", silent.port(), 9), node("ok", "127.0.0.1", closed.port(), 10)};
  // A node that refuses or stays silent does not fail the command; it just gets no new figure.
  const Answer answer = call("latency_test_all");
  ASSERT_TRUE(answer.ok) << answer.body;
  const auto nodes = state->nodes->snapshot();
  // Two nodes share the id "ok". The first is reachable and gets the new figure, while the last
  // one, whose port is closed, keeps its 10 and is not given the first one's result.
  EXPECT_NE(nodes[0].latency_ms, kOld);
  EXPECT_TRUE(nodes[0].latency_ms.has_value());
  EXPECT_EQ(nodes[1].latency_ms, 8u);
  EXPECT_EQ(nodes[2].latency_ms, 9u);
  EXPECT_EQ(nodes[3].latency_ms, 10u);
  EXPECT_EQ(load_nodes(state->data_dir), nodes);
  std::string expected = "[";
  // The comma is added once something follows the bracket, so the expected text is the compact
  // array of all four nodes in list order.
  for (const Node& n : nodes) expected += (expected.size() > 1 ? "," : "") + node_to_json(n);
  EXPECT_EQ(answer.body, expected + "]");

  state->nodes->lock()->clear();
  const Answer empty = call("latency_test_all");
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.body, "[]");
  // An empty list is saved too: the file that held four nodes a moment ago now loads as none.
  EXPECT_TRUE(load_nodes(state->data_dir).empty());
  EXPECT_TRUE(fs::exists(nodes_file()));
}

TEST_F(ProbeCommandsTest, IpProbeArgumentsAndAnswer) {
  services.route(
      "/ef/json/", 200,
      R"({"ip":"203.0.113.20","country_name":"Singapore","city":"Singapore","country_code":"SG"})");
  // A missing, a null and an all-blank proxy mean the same: ask without one.
  for (std::string_view payload : {"{}", R"({"proxy":null})", R"({"proxy":" "})"}) {
    SCOPED_TRACE(payload);
    const Answer answer = call("ip_probe", payload);
    ASSERT_TRUE(answer.ok) << answer.body;
    auto parsed = json::parse_strict(answer.body);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value["ip"], "203.0.113.20");
    EXPECT_EQ(parsed->value["label"], "新加坡");
    // Neither the JSON layout nor any value holds a blank, so a single one would mean that the
    // answer is not compact.
    EXPECT_EQ(answer.body.find(" "), std::string::npos);
    // rfind with position 0 tests for a prefix. The text stops at "ms" because the measured time
    // differs from run to run.
    EXPECT_EQ(
        answer.body.rfind(
            R"({"ip":"203.0.113.20","country":"新加坡","city":"新加坡","code":"SG","label":"新加坡","ms":)",
            0),
        0u);
  }
  // Only the fixed start is compared; what follows is the detail of the type error.
  const Answer number = call("ip_probe", R"({"proxy":5})");
  EXPECT_FALSE(number.ok);
  EXPECT_EQ(number.body.rfind("invalid args `proxy` for command `ip_probe`: ", 0), 0u);
  // A string, so the argument check accepts it, but it names no host and the probe itself fails.
  // The route above still works, so the failure also shows that there is no quiet fallback to a
  // direct request.
  const Answer unusable = call("ip_probe", R"({"proxy":"http://"})");
  EXPECT_FALSE(unusable.ok);
  EXPECT_EQ(unusable.body, texts::kExitIpFailed);
}

TEST_F(ProbeCommandsTest, GeoResolveArgumentsAndAnswer) {
  services.route("/ef/9.9.9.9/json/", 200,
                 R"({"country_name":"Switzerland","city":"Zurich","country_code":"CH"})");
  // The second address equals the first once trimmed, and "nowhere.test" has no route. Both vanish
  // from the answer without making the command fail.
  const Answer answer =
      call("geo_resolve", R"({"addresses":["9.9.9.9"," 9.9.9.9 ","nowhere.test"]})");
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(
      answer.body,
      R"([{"address":"9.9.9.9","country":"瑞士","city":"Zurich","code":"CH","label":"瑞士·Zurich"}])");
  // The failed address is not saved, so it can be asked again later.
  EXPECT_EQ(load_geo_cache(state->data_dir).size(), 1u);
  // Missing, null, a bare string and a list with a number in it: each is refused as a whole, with
  // no attempt to use the parts that fit.
  for (std::string_view payload :
       {"{}", R"({"addresses":null})", R"({"addresses":"9.9.9.9"})", R"({"addresses":[1]})"}) {
    SCOPED_TRACE(payload);
    const Answer refused = call("geo_resolve", payload);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.body.rfind("invalid args `addresses` for command `geo_resolve`: ", 0), 0u);
  }
  EXPECT_EQ(call("geo_resolve", R"({"addresses":[]})").body, "[]");
}

// The page that asked is gone (its window closed): the command looks
// nothing up and its answer goes nowhere.
TEST_F(ProbeCommandsTest, GeoResolveForACallerThatIsGoneAsksNothing) {
  // The route would give a full record, so the empty answer can only come from not asking.
  services.route("/ef/9.9.9.9/json/", 200,
                 R"({"country_name":"Switzerland","city":"Zurich","country_code":"CH"})");
  test::AnswerCollector collector;
  // The second argument of the sink tells whether the caller is still there. Here it is false from
  // the start, so not even a first group of lookups begins.
  ASSERT_TRUE(dispatcher.invoke("geo_resolve", R"({"addresses":["9.9.9.9"]})", "main",
                                commands::AnswerSink(collector.sink(), [] { return false; })));
  const auto answers = collector.wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().body, "[]");
  EXPECT_TRUE(services.requests().empty());
  EXPECT_TRUE(state->geo_cache.lock()->empty());
}

TEST(ProbeCommandsWithoutServices, AnswerTheMissingService) {
  Runtime runtime{std::make_shared<SystemClock>()};
  // `probes` is left unset, while the runtime and the state are present, so nothing else can be
  // the reason for the refusal.
  commands::Dispatcher dispatcher{commands::CommandServices{.runtime = &runtime},
                                  commands::command_table()};
  dispatcher.register_state(std::make_shared<AppState>());
  // Every payload is valid, so the error cannot be one about arguments. Even the empty address
  // list, which would need no lookup, is refused.
  for (auto [name, payload] :
       {std::pair{"latency_test", R"({"nodeId":"a"})"}, std::pair{"latency_test_all", "{}"},
        std::pair{"ip_probe", "{}"}, std::pair{"geo_resolve", R"({"addresses":[]})"}}) {
    SCOPED_TRACE(name);
    const Answer answer = test::call(dispatcher, name, payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, format_text(texts::kServiceMissing, "probes"));
  }
}

}  // namespace
}  // namespace vantrel
