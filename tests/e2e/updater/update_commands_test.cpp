// The two update commands through the real dispatcher and command table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "commands/app_handle.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "commands/update_services.hpp"
#include "core/updater/download.hpp"
#include "e2e/updater/updater_fixture.hpp"
#include "records/node.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "support/tcp_listeners.hpp"
#include "texts.hpp"
#include "unit/commands/answer_collector.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::manifest_json;

// Records the exit request and whether the quit flag was set by then.
class RecordingApp : public commands::AppHandle {
 public:
  // The tray and window calls do nothing, since the tests here look only at the quit flag and the
  // exit request.
  Result<void> update_tray_icon(bool) override { return {}; }
  void tray_tip_open_main() override {}
  void tip_ready() override {}
  void main_ready() override {}
  std::atomic<bool>& quit_flag() override { return quitting; }
  // Arrives on another thread than the test's. The flag is sampled under the same lock that guards
  // the count, so a waiter that sees the count rise also sees the matching sample.
  void request_exit() override {
    std::lock_guard lock(mutex_);
    quitting_at_request_ = quitting.load();
    ++exit_requests_;
    changed_.notify_all();
  }
  // Waits (bounded) for the first request; answers the number seen.
  int wait_for_exit_request() {
    std::unique_lock lock(mutex_);
    // The predicate also catches a request made before the wait began. If none comes within 30
    // seconds the count is still 0, so the caller's comparison fails instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return exit_requests_ > 0; });
    return exit_requests_;
  }
  // Does not wait: 0 means only that no request has come so far.
  int exit_requests() {
    std::lock_guard lock(mutex_);
    return exit_requests_;
  }
  bool quitting_at_request() {
    std::lock_guard lock(mutex_);
    return quitting_at_request_;
  }

  std::atomic<bool> quitting{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int exit_requests_ = 0;
  bool quitting_at_request_ = false;
};

class UpdateCommandsTest : public test::UpdaterFixture {
 protected:
  // The base fixture is built first, so server_ and env_ are ready here. services_.context is a
  // snapshot: a test that changes env_ or request_timeout_ later has to assign it again.
  UpdateCommandsTest() {
    server_.set("/files/pkg.tar.gz", {.body = kPackage});
    services_.context = context();
    // A stand-in interpreter: the hand-over "starts" without waiting for us.
    services_.shell = "/bin/true";
    dispatcher_.register_state(state_);
  }
  // Publishes a manifest whose digest and size really match the served package. This alone offers
  // nothing to update_install; an update_check has to run first to record it.
  void offer(std::string_view version) {
    server_.set(
        "/latest.json",
        {.body = manifest_json({{"version", "\"" + std::string(version) + "\""},
                                {"setup_url", "\"" + package_url() + "\""},
                                {"setup_sha256", "\"" + updater::sha256_hex(kPackage) + "\""},
                                {"setup_size", std::to_string(kPackage.size())}})});
  }
  std::string package_url() const { return server_.base() + "/files/pkg.tar.gz"; }
  // The size is a parameter so that a test can ask for something other than the offer; the true
  // size of "package" is 7.
  std::string install_payload(std::uint64_t size) const {
    return "{\"url\":\"" + package_url() + "\",\"sha256\":\"" + updater::sha256_hex(kPackage) +
           "\",\"size\":" + std::to_string(size) + ",\"portable\":false}";
  }

  const std::string kPackage = "package";
  // Shared with the runtime, so a test can read from slept() how long the runtime was asked to
  // wait.
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  Runtime runtime_{clock_};
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  RecordingApp app_;
  commands::UpdateServices services_;
  // Holds pointers to runtime_, app_ and services_, so it is declared after them and destroyed
  // before them. Changes a test makes to services_ later are seen through the pointer.
  commands::Dispatcher dispatcher_{
      commands::CommandServices{.runtime = &runtime_, .app = &app_, .updates = &services_},
      commands::command_table()};
};

TEST_F(UpdateCommandsTest, CheckAnswersTheInfoAndRecordsTheOffer) {
  offer("99.0.0");
  const commands::Answer answer = test::call(dispatcher_, "update_check");
  ASSERT_TRUE(answer.ok) << answer.body;
  // format_text fills the four {} pairs in order and leaves the single braces of the JSON object
  // alone.
  EXPECT_EQ(
      answer.body,
      format_text(R"({"current":"{}","latest":"99.0.0","has_update":true,"notes":"",)"
                  R"("published":"","portable":false,"url":"{}","sha256":"{}","size":{}})",
                  kAppVersion, package_url(), updater::sha256_hex(kPackage), kPackage.size()));
  ASSERT_TRUE(services_.last_offer.get().has_value());

  // A failed check answers its text and keeps the offer.
  server_.set("/latest.json", {.status = 500});
  const commands::Answer failed = test::call(dispatcher_, "update_check");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.body, format_text(texts::kUpdateHttpStatus, 500));
  EXPECT_TRUE(services_.last_offer.get().has_value());
}

TEST_F(UpdateCommandsTest, InstallRefusesWhatWasNotOffered) {
  // Size 7 is correct for the package, so this refusal can only come from the missing offer.
  const commands::Answer before = test::call(dispatcher_, "update_install", install_payload(7));
  EXPECT_FALSE(before.ok);
  EXPECT_EQ(before.body, texts::kUpdateNotOffered);
  offer("99.0.0");
  ASSERT_TRUE(test::call(dispatcher_, "update_check").ok);
  // URL and digest match the recorded offer; only the size, 8 instead of 7, differs, and that is
  // enough to refuse.
  const commands::Answer other_size =
      test::call(dispatcher_, "update_install", install_payload(kPackage.size() + 1));
  EXPECT_FALSE(other_size.ok);
  EXPECT_EQ(other_size.body, texts::kUpdateNotOffered);
  // A refused install leaves no trace: no quit flag, no exit request and no downloaded file.
  EXPECT_FALSE(app_.quitting.load());
  EXPECT_EQ(app_.exit_requests(), 0);
  EXPECT_FALSE(fs::exists(update_folder() / "pkg.tar.gz"));
}

// No offer is recorded here, yet the answers name the bad argument and not the missing offer, so
// arguments are judged first.
TEST_F(UpdateCommandsTest, InstallArgumentErrors) {
  struct Case {
    std::string payload;
    std::string error;
  };
  // With {} all keys are missing, but only url is named. A wrong kind is not converted: -1 does
  // not become a large unsigned size, and "no" does not become false.
  const std::vector<Case> cases = {
      {"{}", format_text(texts::kInvalidArgs, "url", "update_install",
                         format_text(texts::kMissingRequiredKey, "update_install", "url"))},
      {R"({"url":"u","sha256":"s","size":-1,"portable":false})",
       format_text(
           texts::kInvalidArgs, "size", "update_install",
           format_text(texts::kExpectedKind, "negative integer", "a non-negative integer"))},
      {R"({"url":"u","sha256":"s","size":1,"portable":"no"})",
       format_text(texts::kInvalidArgs, "portable", "update_install",
                   format_text(texts::kExpectedKind, "string", "a boolean"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    const commands::Answer answer = test::call(dispatcher_, "update_install", c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, c.error);
  }
}

// Null comes back first; the exit is asked for with the flag already set,
// after half a second of the runtime's clock.
TEST_F(UpdateCommandsTest, InstallAnswersNullThenEndsTheProgram) {
  offer("99.0.0");
  ASSERT_TRUE(test::call(dispatcher_, "update_check").ok);
  const commands::Answer answer =
      test::call(dispatcher_, "update_install", install_payload(kPackage.size()));
  ASSERT_TRUE(answer.ok) << answer.body;
  EXPECT_EQ(answer.body, "null");
  // The command has already answered while the exit is still to come on another thread, so the
  // test has to wait for it before looking at the flag.
  EXPECT_EQ(app_.wait_for_exit_request(), 1);
  EXPECT_TRUE(app_.quitting_at_request());
  EXPECT_TRUE(app_.quitting.load());
  EXPECT_GE(clock_->slept(), std::chrono::milliseconds(500));
  EXPECT_TRUE(fs::exists(update_folder() / "vantrel-update.sh"));
}

TEST_F(UpdateCommandsTest, FailedStartKeepsTheProgramRunning) {
  // The download and its checks go through as usual; only starting the shell fails.
  services_.shell = "/nonexistent/sh";
  offer("99.0.0");
  ASSERT_TRUE(test::call(dispatcher_, "update_check").ok);
  const commands::Answer answer =
      test::call(dispatcher_, "update_install", install_payload(kPackage.size()));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.body,
            format_text(texts::kUpdateStartFailed, "No such file or directory (os error 2)"));
  // The flag is set only once the hand-over has started, so a failed start must leave the program
  // as it was.
  EXPECT_FALSE(app_.quitting.load());
  EXPECT_EQ(app_.exit_requests(), 0);
}

// The commands that wait (an update check on the network, a connect on the
// connect lock) wait on the blocking pool: with two checks stalled against a
// server that never answers and two connects queued behind a held connect
// lock, which would take all four workers, a latency test still answers.
TEST_F(UpdateCommandsTest, StalledChecksAndQueuedConnectsLeaveTheWorkersFree) {
  test::FakeUpdateServer silent;
  silent.set("/latest.json", {.stall = test::FakeRoute::Stall::kBeforeHead});
  env_["VANTREL_UPDATE_BASE"] = silent.base();
  // Far longer than the test runs, so the stalled checks cannot end by timeout and free their
  // threads. The context has to be taken after this line and after the new base.
  request_timeout_ = std::chrono::minutes(10);
  services_.context = context();
  state_->data_dir = temp_.path() / "data";
  // Gives the latency test a listening port on loopback, so its answer does not depend on an
  // outside host.
  test::OpenListener node_server;
  Node node;
  node.id = "loop";
  node.name = "loop";
  node.address = "127.0.0.1";
  node.port = node_server.port();
  state_->nodes->lock()->push_back(node);
  commands::ProbeServices probes(runtime_);
  // A second dispatcher is needed because the fixture's own has no probe services, which
  // latency_test uses.
  commands::Dispatcher dispatcher{
      commands::CommandServices{
          .runtime = &runtime_, .app = &app_, .probes = &probes, .updates = &services_},
      commands::command_table()};
  dispatcher.register_state(state_);

  test::AnswerCollector waiting;
  // Taken before conn_start is invoked, so both connects find the lock held and queue behind it.
  std::unique_lock connecting(state_->connect_mutex);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(dispatcher.invoke("update_check", "{}", "main", waiting.sink()));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A request seen by the server proves that its check is under way and now waiting for an answer.
  // Going on earlier could let the latency test run before the checks block anything.
  while (silent.targets().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(silent.targets().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // No node has the id "gone", so nothing can be connected once the lock is free; only the wait
    // for the lock matters.
    ASSERT_TRUE(dispatcher.invoke("conn_start", R"({"nodeId":"gone"})", "main", waiting.sink()));
  }

  const commands::Answer latency = test::call(dispatcher, "latency_test", R"({"nodeId":"loop"})");
  // Must be read before the unlock, since the connects may answer right after it. An empty list
  // shows that all four commands were still waiting when the latency answer came.
  const bool still_waiting = waiting.answers().empty();
  connecting.unlock();
  ASSERT_TRUE(latency.ok) << latency.body;
  EXPECT_TRUE(json::Value::parse(latency.body)["latency_ms"].is_number_unsigned()) << latency.body;
  EXPECT_TRUE(still_waiting);
}

}  // namespace
}  // namespace vantrel
