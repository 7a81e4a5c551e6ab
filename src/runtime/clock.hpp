#pragma once
// Time as the connection code sees it: a steady clock for time limits, the
// Unix time for start times, and sleeping. Tests use ManualClock, whose
// sleeps move its time forward at once, instead of waiting.

#include <chrono>
#include <cstdint>
#include <mutex>

namespace vantrel {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Whole seconds since 1970; 0 for a system clock set earlier.
  virtual std::uint64_t unix_seconds() = 0;
  // Blocks the calling thread for `duration`.
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

class SystemClock : public Clock {
 public:
  TimePoint now() override;
  std::uint64_t unix_seconds() override;
  void sleep_for(std::chrono::milliseconds duration) override;
};

// A clock that only moves when told to or when somebody sleeps on it.
// Each sleep also takes `real_pause` of real time (default none), for tests
// where another process must make some progress meanwhile.
class ManualClock : public Clock {
 public:
  explicit ManualClock(std::chrono::milliseconds real_pause = std::chrono::milliseconds(0))
      : real_pause_(real_pause) {}

  TimePoint now() override;
  std::uint64_t unix_seconds() override;
  void sleep_for(std::chrono::milliseconds duration) override;

  void advance(std::chrono::milliseconds duration);
  void set_unix_seconds(std::uint64_t seconds);
  // Total time slept on this clock.
  std::chrono::milliseconds slept() const;

 private:
  const std::chrono::milliseconds real_pause_;
  mutable std::mutex mutex_;
  TimePoint now_{};
  std::chrono::milliseconds unix_{std::chrono::seconds(1'700'000'000)};
  std::chrono::milliseconds slept_{0};
};

}  // namespace vantrel
