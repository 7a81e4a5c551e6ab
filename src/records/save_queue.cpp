#include "records/save_queue.hpp"

namespace vantrel {

Result<void> SaveQueue::save(const std::function<Result<void>()>& write) {
  std::unique_lock lock(mutex_);
  const std::uint64_t mine = ++asked_;
  written_changed_.wait(lock, [&] { return written_ >= mine || !writing_; });
  if (written_ >= mine) return last_;
  writing_ = true;
  // Every save asked for so far made its change before it was counted, so
  // the copy that `write` takes from here on holds them all.
  const std::uint64_t covered = asked_;
  lock.unlock();
  Result<void> result;
  try {
    result = write();
  } catch (...) {
    lock.lock();
    writing_ = false;
    written_changed_.notify_all();
    throw;
  }
  lock.lock();
  writing_ = false;
  written_ = covered;
  last_ = result;
  written_changed_.notify_all();
  return result;
}

}  // namespace vantrel
