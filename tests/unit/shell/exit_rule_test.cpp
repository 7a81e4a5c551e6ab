#include "shell/exit_rule.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/connection/system_proxy.hpp"
#include "platform/process/child_process.hpp"
#include "platform/system_proxy/memory_system_proxy.hpp"
#include "state/app_state.hpp"
#include "support/engine_harness.hpp"

namespace vantrel::shell {
namespace {

using namespace std::chrono_literals;

TEST(ExitGate, RefusesEveryRequestUntilTheQuitFlagIsSet) {
  ExitGate gate;
  EXPECT_FALSE(gate.allow_exit());
  EXPECT_FALSE(gate.allow_exit());  // asking again changes nothing
  gate.set_quitting();
  EXPECT_TRUE(gate.allow_exit());
  gate.set_quitting();
  EXPECT_TRUE(gate.quitting());
}

// The user's proxy "user.proxy:3128", switched by us to the engine, as
// while connected.
class FinalExit : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = data_.path();
    state_.system_proxy = store_;
    store_->put(ProxyValueName::Enable, dword_value(1));
    store_->put(ProxyValueName::Server, string_value("user.proxy:3128"));
    *state_.proxy_backup.lock() = take_proxy_snapshot(*store_);
    ASSERT_TRUE(switch_system_proxy_on(state_, 10819).has_value());
  }

  std::shared_ptr<ChildProcess> start_engine_stand_in() {
    auto spawned = spawn_process(SpawnRequest{.program = "/bin/sleep", .args = {"60"}});
    EXPECT_TRUE(spawned.has_value());
    // ASSERT macros need a void function, so a failed spawn returns null and the caller asserts on
    // it.
    if (!spawned) return nullptr;
    *state_.xray_child->lock() = spawned->child;
    return spawned->child;
  }

  void expect_user_proxy_back() {
    EXPECT_EQ(store_->get(ProxyValueName::Enable), dword_value(1));
    EXPECT_EQ(store_->get(ProxyValueName::Server), string_value("user.proxy:3128"));
  }

  test::TempDir data_;
  std::shared_ptr<MemoryProxyStore> store_ = std::make_shared<MemoryProxyStore>();
  AppState state_;
};

TEST_F(FinalExit, EndsTheEngineThenGivesTheProxyBack) {
  const auto engine = start_engine_stand_in();
  ASSERT_TRUE(engine);
  const auto lock = final_exit(state_);
  // The sleep lasts 60 s, so ending within 10 s cannot be its natural exit.
  EXPECT_TRUE(engine->wait_for(10s)) << "ended (SIGKILL)";
  EXPECT_EQ(*state_.xray_child->lock(), nullptr);
  expect_user_proxy_back();
  EXPECT_TRUE(lock.owns_lock());
}

TEST_F(FinalExit, GivesTheProxyBackWithoutAnEngine) {
  const auto lock = final_exit(state_);
  expect_user_proxy_back();
}

TEST_F(FinalExit, GivesAConnectInProgressTimeToEndAndKeepsLaterOnesOut) {
  std::atomic<bool> connect_done{false};
  std::unique_lock connecting(state_.connect_mutex);
  std::thread connect([&, held = std::move(connecting)]() mutable {
    std::this_thread::sleep_for(100ms);  // told to stop, it ends its engine
    connect_done = true;
    held.unlock();
  });
  const auto lock = final_exit(state_);
  // The flag is set before the unlock, so true here means the exit waited out the 100 ms connect.
  EXPECT_TRUE(connect_done);
  EXPECT_TRUE(lock.owns_lock());
  expect_user_proxy_back();
  connect.join();
  // A connect that comes later cannot begin.
  EXPECT_FALSE(state_.connect_mutex.try_lock());
}

TEST_F(FinalExit, AConnectThatNeverEndsDoesNotHoldTheExitForever) {
  std::unique_lock stuck(state_.connect_mutex);
  // This thread keeps the mutex throughout, so the exit runs on another one and gives up after 200
  // ms without the lock, yet still restores the proxy.
  std::thread other([&] {
    const auto lock = final_exit(state_, 200ms);
    EXPECT_FALSE(lock.owns_lock());
  });
  other.join();
  expect_user_proxy_back();
}

}  // namespace
}  // namespace vantrel::shell
