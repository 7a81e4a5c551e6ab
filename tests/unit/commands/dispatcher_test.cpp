/*
 * Follows calls from invoke to their answer, using a small table of bodies that echo, throw, stay
 * silent, answer twice or occupy a worker. The rule behind most tests is that an accepted call
 * gets exactly one answer, on whatever thread it ran and however its body ended, while an unknown
 * name is turned down by invoke and its sink stays unused. AnswerCollector gathers the answers,
 * and tests of tasks wait on it because those arrive from other threads. The last tests hold the
 * real command table against a fixed list of names.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "json/strict_reader.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "unit/commands/answer_collector.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace vantrel::commands {
namespace {

using test::AnswerCollector;

// Bodies of a small table that show what the dispatcher does around them.
void echo(Call& call) {
  // The argument is read inside the body, so for echo_task a missing key is discovered on the
  // worker, after invoke has accepted the call.
  auto text = read_text(call, "text");
  if (!text) return call.responder.error(text.error().message);
  call.responder.ok(json_string(*text));
}
void needs_state(Call& call) {
  auto state = read_state(call);
  if (!state) return call.responder.error(state.error().message);
  call.responder.ok("true");
}
void throws(Call&) { throw std::runtime_error("broken body"); }
// An int is not a std::exception and carries no message, so the dispatcher has to catch it
// separately and answer with "unknown exception".
void throws_other(Call&) { throw 42; }
// Returns without touching the responder, which leaves it to the code around the body to give the
// answer.
void forgets(Call&) {}
void thread_id(Call& call) {
  std::ostringstream id;
  // A thread id is turned into text through a stream, so that it can travel back in the answer and
  // be compared there.
  id << std::this_thread::get_id();
  auto text = read_text(call, "text");
  if (!text) return call.responder.error(text.error().message);
  call.responder.ok(json_string(id.str()));
}
// Held until the test opens the gate: a task that occupies its worker.
struct Gate {
  // Guards open and waiting. One condition serves both directions: a held body reports that it has
  // arrived, and the test reports that the gate is open, so each side waits with its own
  // predicate.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
};
// The table holds plain functions that capture nothing, so the gate is a function static they can
// all reach. It lives for the whole process and nothing closes it again: once opened, a later
// hold_task would pass straight through.
Gate& gate() {
  static Gate g;
  return g;
}
void hold(Call& call) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  // Counted under the lock and before the wait, so a count of 2 tells the test that two bodies
  // have really taken a worker.
  ++g.waiting;
  g.changed.notify_all();
  g.changed.wait(lock, [&] { return g.open; });
  call.responder.ok("null");
}
// The first answer wins. The second ok and the error after it must both be dropped.
void twice(Call& call) {
  call.responder.ok("1");
  call.responder.ok("2");
  call.responder.error("3");
}

// Several bodies appear under more than one way of running, such as echo on the main thread, as a
// task and on the blocking pool, so the tests can ask for the same outcome from each.
std::vector<CommandRow> test_table() {
  return {
      {"echo", Runs::kMainThread, &echo},
      {"echo_task", Runs::kTask, &echo},
      {"needs_state", Runs::kMainThread, &needs_state},
      {"throws", Runs::kMainThread, &throws},
      {"throws_task", Runs::kTask, &throws},
      {"throws_other_task", Runs::kTask, &throws_other},
      {"forgets", Runs::kMainThread, &forgets},
      {"forgets_task", Runs::kTask, &forgets},
      {"where_task", Runs::kTask, &thread_id},
      {"hold_task", Runs::kTask, &hold},
      {"echo_blocking", Runs::kBlocking, &echo},
      {"twice", Runs::kMainThread, &twice},
  };
}

class DispatcherTest : public ::testing::Test {
 protected:
  // Declared before the dispatcher, which keeps a pointer to it: members are destroyed in reverse
  // order, so the runtime outlives the dispatcher. The two workers are what the held-worker test
  // has to fill.
  Runtime runtime{std::make_shared<SystemClock>(),
                  Runtime::Options{.workers = 2, .blocking_threads = 1}};
  Dispatcher dispatcher{CommandServices{.runtime = &runtime}, test_table()};
};

// The names differ from echo by case, by a space, or by one letter more or less, so trimming, case
// folding or prefix matching would each be noticed.
TEST_F(DispatcherTest, NamesMatchWholeAndExactly) {
  for (std::string_view name : {"Echo", " echo", "echo ", "echox", "ech", "", "ECHO_TASK"}) {
    SCOPED_TRACE(name);
    AnswerCollector collector;
    EXPECT_FALSE(dispatcher.invoke(name, "{}", "main", collector.sink()));
    EXPECT_TRUE(collector.answers().empty());
  }
  // An unknown name gets no answer from invoke, so the wording of the template is checked on its
  // own.
  EXPECT_EQ(format_text(texts::kCommandNotFound, "Echo"), "Command Echo not found");
}

TEST_F(DispatcherTest, SynchronousBodyAnswersBeforeInvokeReturns) {
  AnswerCollector collector;
  ASSERT_TRUE(dispatcher.invoke("echo", R"({"text":"hi","other":1})", "tip", collector.sink()));
  // Reads without waiting on purpose: an answer that came after invoke returned would be missing
  // here.
  const auto answers = collector.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  EXPECT_EQ(answers[0].body, R"("hi")");
}

TEST_F(DispatcherTest, ExactlyOneAnswerEvenWhenABodyAnswersTwice) {
  AnswerCollector collector;
  ASSERT_TRUE(dispatcher.invoke("twice", "{}", "main", collector.sink()));
  ASSERT_EQ(collector.answers().size(), 1u);
  EXPECT_EQ(collector.answers()[0].body, "1");
}

TEST_F(DispatcherTest, StateErrorUntilTheStateIsRegistered) {
  auto before = test::call(dispatcher, "needs_state");
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.body,
            format_text(texts::kInvalidArgs, "state", "needs_state", texts::kStateNotRegistered));
  // The same dispatcher is used before and after, so a state registered late must reach the calls
  // that follow.
  dispatcher.register_state(std::make_shared<AppState>());
  auto after = test::call(dispatcher, "needs_state");
  EXPECT_TRUE(after.ok);
}

TEST_F(DispatcherTest, TaskRunsOnAWorkerAndItsArgumentErrorArrivesFromTheTask) {
  std::ostringstream main_id;
  main_id << std::this_thread::get_id();
  // The empty text is a valid argument, so the body goes on and answers with its thread id.
  auto where = test::call(dispatcher, "where_task", R"({"text":""})");
  ASSERT_TRUE(where.ok) << where.body;
  EXPECT_NE(where.body, json_string(main_id.str()));

  auto missing = test::call(dispatcher, "echo_task", "{}");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body,
            format_text(texts::kInvalidArgs, "text", "echo_task",
                        format_text(texts::kMissingRequiredKey, "echo_task", "text")));
}

// A blocking body runs on the blocking pool: with every worker held it
// still answers.
TEST_F(DispatcherTest, BlockingBodyRunsBesideHeldWorkers) {
  AnswerCollector held;
  // Two held tasks match the fixture's two workers, so no worker is left for anything else.
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(dispatcher.invoke("hold_task", "{}", "main", held.sink()));
  Gate& g = gate();
  bool both_held = false;
  {
    std::unique_lock lock(g.mutex);
    // The result is kept and checked later. A fatal assertion here would leave the test with the
    // gate shut and the workers still waiting.
    both_held = g.changed.wait_for(lock, std::chrono::seconds(60), [&] { return g.waiting == 2; });
  }
  AnswerCollector blocking;
  ASSERT_TRUE(dispatcher.invoke("echo_blocking", R"({"text":"b"})", "main", blocking.sink()));
  // Waited for while the gate is still shut, so this answer cannot have come from a worker that
  // was set free.
  const auto answers = blocking.wait_for(1);
  {
    std::lock_guard lock(g.mutex);
    // Set under the lock, so a body between testing the predicate and going to sleep cannot miss
    // the change.
    g.open = true;
  }
  g.changed.notify_all();
  EXPECT_TRUE(both_held);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, R"("b")");
  // The held calls must be answered too once the gate opens, one answer for each.
  EXPECT_EQ(held.wait_for(2).size(), 2u);
}

TEST_F(DispatcherTest, FailuresInsideBodiesBecomeErrorAnswers) {
  struct Case {
    std::string_view command;
    std::string expected;
  };
  // The expected text is the same on the main thread and on a worker, so where a body ran does not
  // change how its failure is reported.
  const Case cases[] = {
      {.command = "throws", .expected = format_text(texts::kCommandFailed, "broken body")},
      {.command = "throws_task", .expected = format_text(texts::kCommandFailed, "broken body")},
      {.command = "throws_other_task",
       .expected = format_text(texts::kCommandFailed, "unknown exception")},
      {.command = "forgets", .expected = std::string(texts::kCommandNoAnswer)},
      {.command = "forgets_task", .expected = std::string(texts::kCommandNoAnswer)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    AnswerCollector collector;
    ASSERT_TRUE(dispatcher.invoke(c.command, "{}", "main", collector.sink()));
    auto answers = collector.wait_for(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].body, c.expected);
  }
}

TEST_F(DispatcherTest, BadPayloadTextIsAnArgumentError) {
  // One bracket more than the depth limit, so the nesting is too deep even without the object put
  // around it.
  const std::string deep =
      std::string(json::kMaxDepth + 1, '[') + std::string(json::kMaxDepth + 1, ']');
  std::string huge = R"({"text":")";
  // The text alone fills the cap; with 9 bytes before it and 2 after, the payload is 11 bytes too
  // large.
  huge.append(kMaxPayloadBytes, 'a');
  huge.append(R"("})");
  struct Case {
    std::string_view name;
    std::string payload;
    std::string reason_prefix;
  };
  // Reasons that end in a colon are followed by details from the parser, so they are compared as
  // prefixes. The shift by 20 turns the cap from bytes into MiB for the message.
  const Case cases[] = {
      {.name = "not an object",
       .payload = R"(["text"])",
       .reason_prefix = std::string(texts::kPayloadNotObject)},
      {.name = "a string",
       .payload = R"("text")",
       .reason_prefix = std::string(texts::kPayloadNotObject)},
      {.name = "empty", .payload = "", .reason_prefix = "the payload is not valid JSON: "},
      {.name = "raw bytes",
       .payload = "\xff\xfe\x01",
       .reason_prefix = "the payload is not valid JSON: "},
      {.name = "trailing junk",
       .payload = R"({"text":"a"} x)",
       .reason_prefix = "the payload is not valid JSON: "},
      {.name = "too deep",
       .payload = R"({"text":)" + deep + "}",
       .reason_prefix = "the payload is not valid JSON: "},
      {.name = "too large",
       .payload = huge,
       .reason_prefix = format_text(texts::kPayloadTooLarge, kMaxPayloadBytes >> 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string_view command : {"echo", "echo_task"}) {
      SCOPED_TRACE(command);
      auto answer = test::call(dispatcher, command, c.payload);
      EXPECT_FALSE(answer.ok);
      // Filling the template with an empty reason gives the part before the reason, and the row's
      // own text is added behind it.
      const std::string prefix =
          format_text(texts::kInvalidArgs, "text", command, "") + c.reason_prefix;
      EXPECT_TRUE(answer.body.starts_with(prefix)) << answer.body;
    }
  }
  // A payload of exactly the cap is read.
  std::string at_cap = R"({"text":")";
  // The opening part is 9 bytes and the closing part 2, so cap - 9 - 2 letters make the whole
  // payload exactly as long as the cap.
  at_cap.append(kMaxPayloadBytes - at_cap.size() - 2, 'b');
  at_cap.append(R"("})");
  ASSERT_EQ(at_cap.size(), kMaxPayloadBytes);
  EXPECT_TRUE(test::call(dispatcher, "echo", at_cap).ok);
}

TEST_F(DispatcherTest, ManyTasksEachGetTheirOwnAnswer) {
  AnswerCollector collector;
  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    // Only the inner pair of braces is filled in, so a count of 7 sends {"text":"7"}.
    ASSERT_TRUE(dispatcher.invoke("echo_task", format_text(R"({"text":"{}"})", i), "main",
                                  collector.sink()));
  }
  auto answers = collector.wait_for(kCalls);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls));
  // Two workers may finish in any order, so the bodies are compared as a set. If one call were
  // answered twice and another not at all, the total could still be 200 but the set would be
  // smaller.
  std::set<std::string> bodies;
  for (const auto& answer : answers) bodies.insert(answer.body);
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kCalls));
}

TEST(DispatcherRuntime, TaskQueuedOnAStoppedRuntimeIsStillAnswered) {
  AnswerCollector collector;
  {
    Runtime runtime{std::make_shared<SystemClock>(),
                    Runtime::Options{.workers = 1, .blocking_threads = 1}};
    // Joined before the call is made, so the runtime has already stopped. invoke still accepts the
    // call, and the sink must get an error rather than silence.
    runtime.join();
    Dispatcher dispatcher{CommandServices{.runtime = &runtime}, test_table()};
    ASSERT_TRUE(dispatcher.invoke("echo_task", R"({"text":"x"})", "main", collector.sink()));
  }
  auto answers = collector.wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
}

TEST(DispatcherRuntime, TaskWithoutARuntimeIsAnswered) {
  // No runtime is given, so a task has nowhere to run. The call is still accepted and its error
  // names the absent service.
  Dispatcher dispatcher{CommandServices{}, test_table()};
  auto answer = test::call(dispatcher, "echo_task", R"({"text":"x"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body, format_text(texts::kServiceMissing, "runtime"));
}

TEST(CommandTable, NamesAreUniqueAndFromTheFixedListWithTheirWayOfRunning) {
  // The 36 commands and how each runs; the areas built elsewhere add theirs.
  const std::map<std::string_view, Runs> fixed = {
      {"node_list", Runs::kMainThread},
      {"node_add", Runs::kMainThread},
      {"node_update", Runs::kMainThread},
      {"node_rename", Runs::kMainThread},
      {"node_delete", Runs::kMainThread},
      {"node_chain_set", Runs::kMainThread},
      {"node_chain_path", Runs::kMainThread},
      {"node_import_text", Runs::kMainThread},
      {"node_import_qr", Runs::kMainThread},
      {"node_import_clipboard", Runs::kMainThread},
      {"sub_list", Runs::kMainThread},
      {"sub_add", Runs::kMainThread},
      {"sub_update", Runs::kBlocking},
      {"sub_delete", Runs::kMainThread},
      {"settings_get", Runs::kMainThread},
      {"settings_save", Runs::kMainThread},
      {"autostart_get", Runs::kMainThread},
      {"autostart_set", Runs::kMainThread},
      {"conn_start", Runs::kBlocking},
      {"conn_stop", Runs::kMainThread},
      {"conn_status", Runs::kMainThread},
      {"log_recent", Runs::kMainThread},
      {"log_clear", Runs::kMainThread},
      {"sysproxy_get", Runs::kMainThread},
      {"sysproxy_set", Runs::kMainThread},
      {"set_tray_connected", Runs::kMainThread},
      {"tray_tip_open_main", Runs::kMainThread},
      {"tip_ready", Runs::kMainThread},
      {"main_ready", Runs::kMainThread},
      {"latency_test", Runs::kTask},
      {"latency_test_all", Runs::kTask},
      {"ip_probe", Runs::kTask},
      {"geo_resolve", Runs::kTask},
      {"update_check", Runs::kBlocking},
      {"update_install", Runs::kBlocking},
      {"app_version", Runs::kMainThread},
  };
  // The map silently drops a repeated key, so a name listed twice would show here as a count below
  // 36.
  ASSERT_EQ(fixed.size(), 36u);
  std::set<std::string_view> seen;
  for (const CommandRow& row : command_table()) {
    SCOPED_TRACE(row.name);
    // insert reports false in second when the name is already present, which catches a command
    // registered twice.
    EXPECT_TRUE(seen.insert(row.name).second) << "registered twice";
    auto it = fixed.find(row.name);
    // Fatal, because the next check dereferences the iterator.
    ASSERT_NE(it, fixed.end()) << "not a command of the table";
    EXPECT_EQ(row.runs, it->second);
    EXPECT_NE(row.body, nullptr);
  }
  // Every command except the tray, tip, probe and update ones, which their
  // own areas register.
  const std::set<std::string_view> elsewhere = {
      "set_tray_connected", "tray_tip_open_main", "tip_ready",          "main_ready",
      "latency_test",       "latency_test_all",   "ip_probe",
      "geo_resolve",        "update_check",       "update_install"};
  for (const auto& [name, runs] : fixed) {
    // Skips the check for presence alone: if one of these commands is in the table, the loop above
    // has already compared how it runs.
    if (elsewhere.contains(name)) continue;
    EXPECT_TRUE(seen.contains(name)) << name << " is not registered";
  }
}

// A bad payload becomes an error when a body reads an argument. This command answers the version
// even for text that is not JSON, and it needs no service.
TEST(AppVersion, AnswersTheBuildVersionWhateverThePayload) {
  Dispatcher dispatcher{CommandServices{}, command_table()};
  for (std::string_view payload : {"{}", R"({"x":1})", "[]", "not json"}) {
    SCOPED_TRACE(payload);
    auto answer = test::call(dispatcher, "app_version", payload);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.body, json_string(kAppVersion));
  }
  // Pins the version as a literal, so this line has to change together with kAppVersion.
  EXPECT_EQ(json_string(kAppVersion), "\"0.1.29\"");
}

}  // namespace
}  // namespace vantrel::commands
