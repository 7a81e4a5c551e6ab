#pragma once
// Threads of their own for the blocking name lookups of the latency tests,
// so that a slow or unanswered lookup never holds a thread of the runtime's
// shared pools (the connect's port wait, the engine monitors and the saves
// run there). A thread is started for each lookup that finds none idle, up
// to a bound; beyond it lookups wait their turn. An idle thread ends after a
// while, so a finished test of all leaves no threads behind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vantrel {

class LookupThreads {
 public:
  // Lookups that may run at once. A test of all asks for one per host-name
  // node; with a resolver that takes its full time for every name the test
  // lasts about ceil(nodes / bound) lookup times plus the connect time-out.
  static constexpr std::size_t kDefaultBound = 512;

  explicit LookupThreads(std::size_t bound = kDefaultBound,
                         std::chrono::milliseconds idle_end = std::chrono::seconds(10));
  // Idle threads end at once; a lookup under way finishes on its thread,
  // which then ends. Queued lookups still run. Never waits.
  ~LookupThreads();
  LookupThreads(const LookupThreads&) = delete;
  LookupThreads& operator=(const LookupThreads&) = delete;

  // Runs `lookup` on one of the threads. When the system refuses a new
  // thread and none is running, it runs on the calling thread instead.
  void run(std::function<void()> lookup);

  // The most threads that ran at once so far.
  std::size_t peak_threads() const;

 private:
  struct State;
  // One thread's loop.
  static void serve(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace vantrel
