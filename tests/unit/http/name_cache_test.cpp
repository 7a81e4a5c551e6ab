// The HTTP client's shared host-name cache: which answers serve later
// callers and for how long, the error texts, and callers that meet a
// look-up under way (they wait for it instead of starting another, and one
// whose time limit passes gets a time-out while the look-up goes on).
#include "core/http/name_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Kind = NameAnswer::Kind;

// A look-up that counts its calls and answers `answer`; while `held`, a
// call waits until it is let go. Shared with the look-up threads, which may
// outlive a test's cache.
struct FakeLookup {
  std::mutex mutex;
  std::condition_variable changed;
  NameAnswer answer{.kind = Kind::kFound, .addresses = {"192.0.2.7", "2001:db8::7"}};
  bool held = false;
  int calls = 0;
  int entered = 0;

  void let_go() {
    std::lock_guard lock(mutex);
    held = false;
    changed.notify_all();
  }
  // Until `count` calls have begun.
  void wait_for_entered(int count) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered >= count; });
  }
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

NameLookup lookup_of(const std::shared_ptr<FakeLookup>& fake) {
  return [fake](const std::string&) {
    std::unique_lock lock(fake->mutex);
    ++fake->calls;
    ++fake->entered;
    fake->changed.notify_all();
    fake->changed.wait(lock, [&] { return !fake->held; });
    return fake->answer;
  };
}

// A clock that moves only when told.
struct FakeNow {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::function<NameCache::Clock::time_point()> function() const {
    return [ms = ms] { return NameCache::Clock::time_point(std::chrono::milliseconds(ms->load())); };
  }
  void advance(std::chrono::milliseconds by) const { *ms += by.count(); }
};

NameCache::Clock::time_point far_deadline() { return NameCache::Clock::now() + 60s; }

TEST(NameCache, AnswersServeLaterCallersForTheirKeepingTime) {
  struct Case {
    const char* name;
    Kind kind;
    std::chrono::milliseconds later;
    int lookups;  // after the second call
  };
  const Case cases[] = {
      {.name = "found, within a minute", .kind = Kind::kFound, .later = 59'999ms, .lookups = 1},
      {.name = "found, a minute on", .kind = Kind::kFound, .later = 60'000ms, .lookups = 2},
      {.name = "no such name, within 5 s",
       .kind = Kind::kNoSuchName,
       .later = 4'999ms,
       .lookups = 1},
      {.name = "no such name, 5 s on", .kind = Kind::kNoSuchName, .later = 5'000ms, .lookups = 2},
      {.name = "another failure is not kept", .kind = Kind::kFailed, .later = 0ms, .lookups = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = std::make_shared<FakeLookup>();
    fake->answer.kind = c.kind;
    const FakeNow now;
    NameCache cache(lookup_of(fake), now.function());
    const auto first = cache.resolve("svc.example", far_deadline());
    now.advance(c.later);
    const auto second = cache.resolve("svc.example", far_deadline());
    EXPECT_EQ(fake->call_count(), c.lookups);
    EXPECT_EQ(first.has_value(), c.kind == Kind::kFound);
    EXPECT_EQ(second.has_value(), c.kind == Kind::kFound);
    if (!first) {
      EXPECT_EQ(first.error().message, "Could not resolve host: svc.example");
    }
  }
}

TEST(NameCache, FoundAddressesComeInTheResolversOrderAndNamesAreSeparate) {
  auto fake = std::make_shared<FakeLookup>();
  const FakeNow now;
  NameCache cache(lookup_of(fake), now.function());
  const auto answer = cache.resolve("a.example", far_deadline());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, (std::vector<std::string>{"192.0.2.7", "2001:db8::7"}));
  (void)cache.resolve("b.example", far_deadline());
  EXPECT_EQ(fake->call_count(), 2);
}

TEST(NameCache, ACallerMeetingALookUpUnderWayWaitsForItAndGivesUpAtItsDeadline) {
  auto fake = std::make_shared<FakeLookup>();
  fake->held = true;
  const FakeNow now;
  NameCache cache(lookup_of(fake), now.function());
  auto first = std::async(std::launch::async, [&] { return cache.resolve("svc.example", far_deadline()); });
  fake->wait_for_entered(1);

  // The look-up cannot end while it is held, so only the deadline ends this.
  const auto late = cache.resolve("svc.example", NameCache::Clock::now() + 10ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().message.starts_with("Resolving timed out after "))
      << late.error().message;
  EXPECT_TRUE(late.error().message.ends_with(" milliseconds")) << late.error().message;

  fake->let_go();
  const auto answer = first.get();
  ASSERT_TRUE(answer.has_value());
  // The caller that gave up started no look-up, and the next one is served
  // by the first look-up's answer.
  EXPECT_TRUE(cache.resolve("svc.example", far_deadline()).has_value());
  EXPECT_EQ(fake->call_count(), 1);
}

TEST(NameCache, AnAnswerThatCameAfterEveryCallerGaveUpServesTheNext) {
  auto fake = std::make_shared<FakeLookup>();
  fake->held = true;
  fake->answer.kind = Kind::kNoSuchName;
  const FakeNow now;
  NameCache cache(lookup_of(fake), now.function());
  const auto gave_up = cache.resolve("gone.example", NameCache::Clock::now());
  ASSERT_FALSE(gave_up.has_value());
  EXPECT_TRUE(gave_up.error().message.starts_with("Resolving timed out after "));
  fake->let_go();
  const auto next = cache.resolve("gone.example", far_deadline());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().message, "Could not resolve host: gone.example");
  EXPECT_EQ(fake->call_count(), 1);
}

TEST(NameCache, TheSystemLookupAnswersNumericAddresses) {
  // From /etc/hosts: no name server is asked.
  const NameAnswer local = system_name_lookup("localhost");
  ASSERT_EQ(local.kind, Kind::kFound);
  EXPECT_FALSE(local.addresses.empty());
  for (const std::string& address : local.addresses) {
    EXPECT_TRUE(address == "127.0.0.1" || address == "::1") << address;
  }
}

}  // namespace
}  // namespace vantrel
