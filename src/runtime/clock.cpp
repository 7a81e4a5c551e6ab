/*
 * Supplies real time from the system and simulated time from counters that a test moves. In the
 * simulated clock one mutex guards the steady time, the Unix time and the slept total, so readers
 * on other threads see them move together.
 */
#include "runtime/clock.hpp"

#include <thread>

namespace vantrel {

Clock::TimePoint SystemClock::now() { return std::chrono::steady_clock::now(); }

std::uint64_t SystemClock::unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A time before 1970 counts negative and would wrap to a huge unsigned number.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void SystemClock::sleep_for(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(duration);
}

Clock::TimePoint ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::uint64_t ManualClock::unix_seconds() {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(unix_).count());
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    unix_ += duration;
    slept_ += duration;
  }
  // The lock is released by now, so other threads can read or advance the clock during the real
  // pause.
  if (real_pause_.count() > 0) {
    std::this_thread::sleep_for(real_pause_);
  } else {
    std::this_thread::yield();
  }
}

// Leaves slept_ alone, so slept() counts sleeps and not manual jumps.
void ManualClock::advance(std::chrono::milliseconds duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
  unix_ += duration;
}

void ManualClock::set_unix_seconds(std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  unix_ = std::chrono::seconds(seconds);
}

std::chrono::milliseconds ManualClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace vantrel
