#pragma once
// The order of the saves of one store file whose content is a shared list.
//
// A save runs its write only while no other write of the file is under way,
// and the write takes its copy of the list then (holding the list's lock for
// the copy alone) and writes it outside the lock. Saves asked for while a
// write is under way wait for it to end; then one of them writes, from one
// copy taken after every one of them made its change, and that one write
// answers them all. So a newer copy never lands before an older one, no
// holder of the list's lock waits for the disk, and a burst of saves (the
// results of a latency test arriving together) costs one write after the
// one under way.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "util/result.hpp"

namespace vantrel {

class SaveQueue {
 public:
  // Call after the change to save is made, never while holding the list's
  // lock. `write` copies the list and writes the file; it runs on one of the
  // waiting threads. The result is that of a write whose copy holds this
  // caller's change. Any thread.
  Result<void> save(const std::function<Result<void>()>& write);

 private:
  std::mutex mutex_;
  std::condition_variable written_changed_;
  std::uint64_t asked_ = 0;    // saves asked for so far
  std::uint64_t written_ = 0;  // saves whose change the last write's copy holds
  bool writing_ = false;
  Result<void> last_{};
};

}  // namespace vantrel
