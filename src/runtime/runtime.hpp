#pragma once
// The shared asynchronous runtime: a pool of worker threads for tasks and
// timers, a larger pool for blocking work (port waits, connects, saves,
// latency measurements), a pool of its own for the requests of the network
// probes, threads of their own for the engine monitors, and the clock the
// tasks use. The application owns one; tests build their own. Destruction
// waits for queued work to finish.

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

#include "runtime/clock.hpp"

namespace asio {
class thread_pool;
}  // namespace asio

namespace vantrel {

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t blocking_threads = 16;
    // The most network-probe jobs (geo lookups, exit-IP probes) under way at
    // once, program-wide; more wait their turn.
    std::size_t probe_threads = 8;
  };

  explicit Runtime(std::shared_ptr<Clock> clock, Options options);
  explicit Runtime(std::shared_ptr<Clock> clock) : Runtime(std::move(clock), Options{}) {}
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Clock& clock() { return *clock_; }
  const std::shared_ptr<Clock>& shared_clock() const { return clock_; }

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);
  // Runs `task` on a worker thread after `delay` of real time.
  void run_after(std::chrono::milliseconds delay, std::function<void()> task);
  // Runs `work` on the blocking pool, for work that waits (locks, sleeps,
  // blocking I/O) and answers by its own means.
  void post_blocking(std::function<void()> work);
  // Runs `work` on the blocking pool; the future holds its result (or the
  // exception it threw, which get() rethrows).
  template <typename F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto future = task->get_future();
    post_blocking([task] { (*task)(); });
    return future;
  }

  // Runs `work` on a new thread of its own, never queued behind other work,
  // for a wait as long as something outside lasts (an engine's monitor).
  // join() waits for it too.
  void spawn_thread(std::function<void()> work);

  // Runs `work` on the probe pool: the blocking requests to the public IP
  // services, each of which may take its whole time limit when a service is
  // slow or silent. They queue there, so they never hold a thread that the
  // connect, the subscription refresh, the update or the saves need. `work`
  // must not throw.
  void post_probe(std::function<void()> work);

  // The worker pool's asio execution context, for modules that drive their
  // own asynchronous operations (sockets, timers) on the workers.
  asio::thread_pool& worker_pool();

  // Stops taking work and waits for what is running (the probes first, whose
  // completions go on to the workers).
  void join();

 private:
  struct Pools;
  std::shared_ptr<Clock> clock_;
  std::unique_ptr<Pools> pools_;
};

}  // namespace vantrel
