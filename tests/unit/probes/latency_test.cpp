// TCP latency against loopback listeners: open, refused, silent, resolver
// failures through an injected resolver, the bound on measurements in flight
// and the descriptor shortage that must never show as a failure.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/latency/tcp_latency.hpp"
#include "runtime/runtime.hpp"
#include "support/engine_harness.hpp"
#include "support/tcp_listeners.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/os_error.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// Answers from a table; counts calls; can hold every lookup until released.
class FakeResolver : public HostResolver {
 public:
  // The default is a successful lookup with no addresses. This field and the delay are read
  // without the lock, so a test must set them before it starts a measurement and leave them alone
  // until the outcome is there.
  std::expected<std::vector<asio::ip::address>, ResolveError> answer{};
  std::chrono::milliseconds delay{0};

  std::expected<std::vector<asio::ip::address>, ResolveError> resolve(
      const std::string& host) override {
    std::unique_lock lock(mutex_);
    hosts_.push_back(host);
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    lock.unlock();
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    return answer;
  }
  std::vector<std::string> hosts() {
    std::lock_guard lock(mutex_);
    return hosts_;
  }
  // Every lookup waits until release().
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits (bounded, generously) until `count` lookups have begun.
  bool wait_for_lookups(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return hosts_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::vector<std::string> hosts_;
};

// Throws on a text that is no IP literal, so it suits only fixed, valid addresses.
asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

// Turns the prober's callbacks into plain return values, so a test can measure and then check in
// sequence.
class LatencyTest : public ::testing::Test {
 protected:
  LatencyOutcome measure(std::string address, std::uint16_t port,
                         std::chrono::milliseconds timeout = 3s) {
    // The callback refers to this local promise. If the 60 seconds pass, the failure is recorded,
    // but get() below goes on waiting, so the function does not return while the callback is still
    // to come.
    std::promise<LatencyOutcome> result;
    prober.measure({std::move(address), port}, timeout,
                   [&](LatencyOutcome outcome) { result.set_value(std::move(outcome)); });
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  }

  std::vector<LatencyOutcome> measure_all(std::vector<LatencyTarget> targets,
                                          std::chrono::milliseconds timeout) {
    std::promise<std::vector<LatencyOutcome>> result;
    prober.measure_all(std::move(targets), timeout, [&](std::vector<LatencyOutcome> outcomes) {
      result.set_value(std::move(outcomes));
    });
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(120s), std::future_status::ready);
    return future.get();
  }

  Runtime runtime{std::make_shared<SystemClock>()};
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  // Declared after the runtime and the resolver, so it is built last and destroyed first, while
  // both still exist. The 64 is the bound on measurements in flight that a test below checks.
  LatencyProber prober{runtime, resolver, 64};
};

TEST_F(LatencyTest, OpenPortMeasuresWithoutLookupAndSendsNothing) {
  test::OpenListener listener;
  const LatencyOutcome outcome = measure("127.0.0.1", listener.port());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  // 3000 is the default timeout of measure(); a successful outcome has to stay below it.
  EXPECT_LT(*outcome, 3000u);
  // A literal IP address must not cost a name lookup.
  EXPECT_TRUE(resolver->hosts().empty());
  // The server sees a connect and a close, never a byte.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The kernel can complete the connect before the listener has accepted it, so the count may
  // still be zero when the outcome arrives. The loop polls for up to ten seconds instead of
  // checking once.
  while (listener.accepted() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(listener.accepted(), 1u);
  EXPECT_EQ(listener.bytes_received(), 0u);
}

TEST_F(LatencyTest, RefusedPortIsAConnectFailureWithTheSystemText) {
  const test::PortLease closed = test::reserve_loopback_port();
  const LatencyOutcome outcome = measure("127.0.0.1", closed.port());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(),
            format_text(texts::kLatencyConnectFailed, os_error_text(ECONNREFUSED)));
  // The check above would still pass if the text table changed. This one pins the final wording,
  // with 111 as the Linux number of ECONNREFUSED.
  EXPECT_EQ(outcome.error(), "连接失败: Connection refused (os error 111)");
}

TEST_F(LatencyTest, SilentListenerTimesOutAfterTheTimeOutNotEarlier) {
  test::SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  const LatencyOutcome outcome = measure("127.0.0.1", silent.port(), 400ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), texts::kLatencyTimeout);
  // Checks the lower bound alone, because a loaded machine may wake up later than 400 ms.
  EXPECT_GE(waited, 400ms);
}

TEST_F(LatencyTest, ResolverOutcomes) {
  test::OpenListener open;
  const test::PortLease closed = test::reserve_loopback_port();
  struct Case {
    std::string_view name;
    std::expected<std::vector<asio::ip::address>, ResolveError> answer;
    std::uint16_t port;
    std::optional<std::string> error;  // none: a latency
  };
  // The rows split by where they end: a resolver error is passed on with its own text, an empty
  // address list is an error that names host and port, and an address leads to a connect. Port 443
  // in the second row is only printed, since there is no address to connect to.
  const Case cases[] = {
      {"unknown name", std::unexpected(ResolveError{"Name or service not known"}), open.port(),
       "域名解析失败: Name or service not known"},
      {"no address", std::vector<asio::ip::address>{}, 443, "无法解析地址: node.test:443"},
      {"first address answers", std::vector{ip("127.0.0.1"), ip("::1")}, open.port(), {}},
      // Only the first address is tried, even when a later one would answer.
      {"first address refused", std::vector{ip("127.0.0.1")}, closed.port(),
       format_text(texts::kLatencyConnectFailed, os_error_text(ECONNREFUSED))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake is changed between measurements, when no lookup is running.
    resolver->answer = c.answer;
    const LatencyOutcome outcome = measure("node.test", c.port);
    if (c.error) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), *c.error);
    } else {
      EXPECT_TRUE(outcome.has_value()) << outcome.error();
    }
  }
  // Four rows give four lookups of the same name, so no answer is reused from an earlier
  // measurement.
  EXPECT_EQ(resolver->hosts(), std::vector<std::string>(4, "node.test"));
}

TEST_F(LatencyTest, AddressIsUsedExactlyAsStored) {
  // Brackets and blanks make a text that is no literal: it goes to the resolver.
  resolver->answer = std::unexpected(ResolveError{"bad name"});
  for (const char* address : {"[::1]", " 127.0.0.1", "127.1"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(measure(address, 1), std::unexpected(std::string("域名解析失败: bad name")));
  }
  // The resolver must receive the texts unchanged, with the brackets and the leading blank still
  // in place.
  EXPECT_EQ(resolver->hosts(), (std::vector<std::string>{"[::1]", " 127.0.0.1", "127.1"}));
}

TEST_F(LatencyTest, MeasuredTimeIncludesTheNameLookup) {
  test::OpenListener open;
  resolver->answer = std::vector{ip("127.0.0.1")};
  // The connect to loopback takes almost no time, so a result of at least 300 can come only from a
  // clock that started before the lookup.
  resolver->delay = 300ms;
  const LatencyOutcome outcome = measure("slow.test", open.port());
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_GE(*outcome, 300u);
}

TEST(LatencyArithmetic, ElapsedIsTruncatedToWholeMilliseconds) {
  const Clock::TimePoint start{};
  struct Case {
    std::chrono::nanoseconds elapsed;
    std::uint64_t ms;
  };
  // 1,999,600,000 ns is 1999.6 ms and gives 1999, not 2000. A negative span gives 0; converted
  // straight to the unsigned result it could become a huge number.
  const Case cases[] = {
      {1'999'600'000ns, 1999}, {999'999ns, 0}, {1'000'000ns, 1}, {0ns, 0}, {-5ns, 0},
      {3'000'000'000ns, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    EXPECT_EQ(elapsed_whole_ms(start, start + c.elapsed), c.ms);
  }
}

TEST_F(LatencyTest, MeasureAllKeepsTargetOrderAndStaysWithinItsBound) {
  test::OpenListener open(false);
  const test::PortLease closed = test::reserve_loopback_port();
  test::SilentListener silent;
  std::vector<LatencyTarget> targets;
  // Gives 100 targets of each kind, in the repeating order open, closed, silent. The index modulo
  // 3 therefore tells which outcome belongs at a place, even though refused targets finish long
  // before silent ones.
  for (int i = 0; i < 300; ++i) {
    const std::uint16_t ports[] = {open.port(), closed.port(), silent.port()};
    targets.push_back({"127.0.0.1", ports[i % 3]});
  }
  const auto outcomes = measure_all(targets, 300ms);
  ASSERT_EQ(outcomes.size(), targets.size());
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    switch (i % 3) {
      case 0: EXPECT_TRUE(outcomes[i].has_value()); break;
      // rfind with start 0 returns 0 only if the text begins with the prefix, so the system's own
      // wording is left open.
      case 1: EXPECT_EQ(outcomes[i].error().rfind("连接失败: ", 0), 0u); break;
      default: EXPECT_EQ(outcomes[i], std::unexpected(std::string(texts::kLatencyTimeout)));
    }
  }
  EXPECT_LE(prober.peak_in_flight(), 64u);
  // The peak must also reach the bound: with 300 targets, 100 of them holding their place until
  // the timeout, a lower peak would mean that slots stay unused.
  EXPECT_EQ(prober.peak_in_flight(), 64u);
  // An empty list must still call back with an empty result, or the wait in measure_all would
  // never end.
  EXPECT_TRUE(measure_all({}, 300ms).empty());
}

// Lookups that do not answer hold none of the runtime's threads: more of
// them run at once than the blocking pool has threads, and the pool still
// takes work meanwhile.
TEST_F(LatencyTest, HeldLookupsLeaveTheBlockingPoolFree) {
  test::OpenListener open(false);
  resolver->answer = std::vector{ip("127.0.0.1")};
  resolver->hold();
  constexpr std::size_t kNodes = Runtime::Options{}.blocking_threads + 8;
  std::vector<LatencyTarget> targets;
  for (std::size_t i = 0; i < kNodes; ++i) {
    targets.push_back({"n" + std::to_string(i) + ".test", open.port()});
  }
  std::promise<std::vector<LatencyOutcome>> result;
  prober.measure_all(targets, 3s, [&](std::vector<LatencyOutcome> outcomes) {
    result.set_value(std::move(outcomes));
  });
  const bool all_began = resolver->wait_for_lookups(kNodes);
  auto pool_job = runtime.spawn_blocking([] { return true; });
  const bool pool_ran = pool_job.wait_for(30s) == std::future_status::ready;
  resolver->release();
  EXPECT_TRUE(all_began) << resolver->hosts().size() << " lookups began";
  EXPECT_TRUE(pool_ran);
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
  for (const LatencyOutcome& outcome : future.get()) {
    EXPECT_TRUE(outcome.has_value()) << outcome.error();
  }
}

// A lookup under way is work of the runtime: joining the runtime waits for
// it and for its answer, so nothing lands on a pool that has gone.
TEST(LatencyLookups, JoiningTheRuntimeWaitsForALookupUnderWay) {
  Runtime runtime{std::make_shared<SystemClock>()};
  auto resolver = std::make_shared<FakeResolver>();
  resolver->answer = std::unexpected(ResolveError{.text = "no such host"});
  resolver->hold();
  LatencyProber prober(runtime, resolver, 8);
  std::atomic<bool> answered = false;
  prober.measure({"slow.test", 9}, 3s, [&](LatencyOutcome) { answered = true; });
  ASSERT_TRUE(resolver->wait_for_lookups(1));
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    resolver->release();
  });
  runtime.join();
  const bool answered_before_join_returned = answered;
  releaser.join();
  EXPECT_TRUE(answered_before_join_returned);
}

// With no descriptor to be had at all, a measurement waits for one only as
// long as its own time-out, then answers the shortage as a connect failure;
// the test of all answers too.
TEST(LatencyDescriptors, LastingShortageAnswersAfterTheTimeOut) {
  Runtime runtime{std::make_shared<SystemClock>()};
  test::OpenListener open(false);
  LatencyProber prober(runtime, make_system_resolver(), 8);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor: with the limit there, no new one opens.
  const int lowest_free = ::dup(0);
  ASSERT_GE(lowest_free, 0);
  ::close(lowest_free);
  rlimit none_left = saved;
  none_left.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_left), 0);

  std::promise<LatencyOutcome> one;
  prober.measure({"127.0.0.1", open.port()}, 300ms,
                 [&](LatencyOutcome outcome) { one.set_value(std::move(outcome)); });
  std::promise<std::vector<LatencyOutcome>> all;
  prober.measure_all(
      std::vector<LatencyTarget>(5, {"127.0.0.1", open.port()}), 300ms,
      [&](std::vector<LatencyOutcome> outcomes) { all.set_value(std::move(outcomes)); });
  auto one_future = one.get_future();
  auto all_future = all.get_future();
  const bool one_ready = one_future.wait_for(60s) == std::future_status::ready;
  const bool all_ready = all_future.wait_for(60s) == std::future_status::ready;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(one_ready);
  ASSERT_TRUE(all_ready);
  const auto shortage =
      std::unexpected(format_text(texts::kLatencyConnectFailed, os_error_text(EMFILE)));
  EXPECT_EQ(one_future.get(), shortage);
  EXPECT_EQ(shortage.error(), "连接失败: Too many open files (os error 24)");
  for (const LatencyOutcome& outcome : all_future.get()) EXPECT_EQ(outcome, shortage);
  EXPECT_GT(prober.descriptor_retries(), 0u);
}

// With the open-file limit pushed down below what the bound asks for, the
// measurements that find no descriptor wait and run later: every node still
// measures, none reports "Too many open files".
TEST(LatencyDescriptors, ShortageIsWaitedOutNotReported) {
  Runtime runtime{std::make_shared<SystemClock>()};
  test::OpenListener open(false);
  LatencyProber prober(runtime, make_system_resolver(), 120);
  std::vector<LatencyTarget> targets(120, LatencyTarget{"127.0.0.1", open.port()});

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t open_now = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open_now;
  }
  rlimit tight = saved;
  tight.rlim_cur = open_now + 24;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

  // The time-out also bounds the wait for a descriptor: a generous one, so
  // that a loaded machine's slow connects never make the wait run out.
  std::promise<std::vector<LatencyOutcome>> result;
  prober.measure_all(targets, 30s, [&](std::vector<LatencyOutcome> outcomes) {
    result.set_value(std::move(outcomes));
  });
  auto future = result.get_future();
  const bool ready = future.wait_for(120s) == std::future_status::ready;
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(ready);
  const auto outcomes = future.get();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(outcomes[i].has_value()) << outcomes[i].error();
  }
  EXPECT_GT(prober.descriptor_retries(), 0u);
}

TEST(LatencyDescriptors, BoundComesFromTheOpenFileLimit) {
  rlimit limits{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limits), 0);
  const std::size_t bound = latency_in_flight_limit();
  EXPECT_GE(bound, 1u);
  EXPECT_LE(bound, 16'384u);
  // Strictly below the limit, so measurements cannot take every descriptor the process may open.
  EXPECT_LT(bound, limits.rlim_cur);
  // Raises the soft limit of the whole process, and it stays raised after this test. The next
  // check reads it back and expects it to equal the hard limit.
  EXPECT_GE(raise_open_file_limit(), limits.rlim_cur);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, after.rlim_max);
}

}  // namespace
}  // namespace vantrel
