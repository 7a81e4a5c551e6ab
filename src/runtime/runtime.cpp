#include "runtime/runtime.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

namespace vantrel {

struct Runtime::Pools {
  explicit Pools(const Options& options)
      : worker_pool(options.workers),
        blocking_pool(options.blocking_threads),
        probe_pool(std::max<std::size_t>(options.probe_threads, 1)) {}
  asio::thread_pool worker_pool;
  asio::thread_pool blocking_pool;
  asio::thread_pool probe_pool;
};

Runtime::Runtime(std::shared_ptr<Clock> clock, Options options)
    : clock_(std::move(clock)), pools_(std::make_unique<Pools>(options)) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> task) {
  asio::post(pools_->worker_pool, std::move(task));
}

void Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(pools_->worker_pool, delay);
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

void Runtime::join() {
  pools_->probe_pool.join();
  pools_->worker_pool.join();
  pools_->blocking_pool.join();
}

}  // namespace vantrel
