#include "runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

struct Runtime::Pools {
  explicit Pools(const Options& options)
      : worker_pool(options.workers),
        blocking_pool(options.blocking_threads),
        probe_pool(std::max<std::size_t>(options.probe_threads, 1)) {}
  asio::thread_pool worker_pool;
  asio::thread_pool blocking_pool;
  asio::thread_pool probe_pool;

  // The threads of spawn_thread with a flag each that is set when its work
  // is done; done ones are joined at the next spawn.
  struct OwnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex own_threads_mutex;
  std::vector<OwnThread> own_threads;
};

Runtime::Runtime(std::shared_ptr<Clock> clock, Options options)
    : clock_(std::move(clock)), pools_(std::make_unique<Pools>(options)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> task) {
  asio::post(pools_->worker_pool, std::move(task));
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(pools_->worker_pool, delay);
  // The handler holds the timer's shared pointer; without it the timer would be destroyed on
  // return, which cancels the wait.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) task();
  });
}

asio::thread_pool& Runtime::worker_pool() { return pools_->worker_pool; }

void Runtime::post_blocking(std::function<void()> work) {
  asio::post(pools_->blocking_pool, std::move(work));
}

void Runtime::post_probe(std::function<void()> work) {
  asio::post(pools_->probe_pool, std::move(work));
}

void Runtime::spawn_thread(std::function<void()> work) {
  std::vector<Pools::OwnThread> finished;
  std::lock_guard lock(pools_->own_threads_mutex);
  auto& threads = pools_->own_threads;
  const auto ended = std::partition(threads.begin(), threads.end(),
                                    [](const Pools::OwnThread& own) { return !own.done->load(); });
  std::move(ended, threads.end(), std::back_inserter(finished));
  threads.erase(ended, threads.end());
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads.push_back({std::thread([work = std::move(work), done] {
                       work();
                       done->store(true);
                     }),
                     done});
  for (auto& own : finished) own.thread.join();
}

void Runtime::join() {
  pools_->probe_pool.join();
  pools_->worker_pool.join();
  pools_->blocking_pool.join();
  std::vector<Pools::OwnThread> threads;
  {
    std::lock_guard lock(pools_->own_threads_mutex);
    threads.swap(pools_->own_threads);
  }
  for (auto& own : threads) own.thread.join();
}

}  // namespace vantrel
