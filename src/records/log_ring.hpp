#pragma once
// The in-memory application log: at most kLogRingCapacity lines since the
// program started, oldest first, never written to disk.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr std::size_t kLogRingCapacity = 500;

class LogRing {
 public:
  // Stores the text trimmed of Unicode White_Space at both ends; a text that
  // trims to nothing stores nothing. Callable from any thread.
  void push(std::string text);

  // The newest `limit` lines, newest first.
  std::vector<std::string> recent(std::size_t limit) const;
  // Every line, oldest first.
  std::vector<std::string> all() const;
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

// The producers' entry point: `push_log(*state.log_ring, texts::kSomeLine)`.
inline void push_log(LogRing& ring, std::string text) { ring.push(std::move(text)); }

}  // namespace vantrel
