/*
 * Keeps recent log lines in a bounded queue whose one mutex every method takes, so readers get
 * copies that later pushes leave unchanged.
 */
#include "records/log_ring.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace vantrel {

void LogRing::push(std::string text) {
  // Trimming and copying happen before the lock, which guards only the queue.
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return;
  // `trimmed` views `text`, which can be moved whole only when nothing was cut off.
  std::string line = trimmed.size() == text.size() ? std::move(text) : std::string(trimmed);
  std::lock_guard<std::mutex> guard(mutex_);
  // At 500 lines the oldest makes room first, so the count never passes 500.
  if (lines_.size() >= kLogRingCapacity) lines_.pop_front();
  lines_.push_back(std::move(line));
}

std::vector<std::string> LogRing::recent(std::size_t limit) const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Holding 3 lines, a limit of 10 gives 3; unclamped, the range would pass the end.
  const std::size_t count = std::min(limit, lines_.size());
  return std::vector<std::string>(lines_.rbegin(), lines_.rbegin() + static_cast<long>(count));
}

std::vector<std::string> LogRing::all() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return std::vector<std::string>(lines_.begin(), lines_.end());
}

void LogRing::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  lines_.clear();
}

std::size_t LogRing::size() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return lines_.size();
}

}  // namespace vantrel
