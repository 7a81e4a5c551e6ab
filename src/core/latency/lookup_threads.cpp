#include "core/latency/lookup_threads.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace vantrel {

struct LookupThreads::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> queue;
  std::size_t bound = 1;
  std::chrono::milliseconds idle_end{};
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t peak = 0;
  bool stopping = false;
};

// Takes lookups until none has come for `idle_end`, or the owner has gone
// and the queue is empty.
void LookupThreads::serve(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  while (true) {
    if (!state->queue.empty()) {
      auto lookup = std::move(state->queue.front());
      state->queue.pop_front();
      lock.unlock();
      lookup();
      lookup = nullptr;  // its captures go before the lock is taken again
      lock.lock();
      continue;
    }
    if (state->stopping) break;
    ++state->idle;
    const bool woken = state->wake.wait_for(
        lock, state->idle_end, [&] { return !state->queue.empty() || state->stopping; });
    --state->idle;
    if (!woken) break;
  }
  --state->threads;
}

LookupThreads::LookupThreads(std::size_t bound, std::chrono::milliseconds idle_end)
    : state_(std::make_shared<State>()) {
  state_->bound = std::max<std::size_t>(bound, 1);
  state_->idle_end = idle_end;
}

LookupThreads::~LookupThreads() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
}

void LookupThreads::run(std::function<void()> lookup) {
  std::unique_lock lock(state_->mutex);
  state_->queue.push_back(std::move(lookup));
  if (state_->queue.size() <= state_->idle || state_->threads >= state_->bound) {
    lock.unlock();
    state_->wake.notify_one();
    return;
  }
  ++state_->threads;
  state_->peak = std::max(state_->peak, state_->threads);
  try {
    std::thread([state = state_] { serve(state); }).detach();
  } catch (const std::system_error&) {
    --state_->threads;
    if (state_->threads > 0) return;  // a running thread takes it later
    auto own = std::move(state_->queue.back());
    state_->queue.pop_back();
    lock.unlock();
    own();
  }
}

std::size_t LookupThreads::peak_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->peak;
}

}  // namespace vantrel
