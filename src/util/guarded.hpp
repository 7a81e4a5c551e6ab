#pragma once
// A value behind its own mutex. The only way to the value is an Access,
// which holds the lock for its lifetime:
//
//   auto nodes = state.nodes->lock();
//   nodes->push_back(node);
//
// Shared fields of AppState are std::shared_ptr<Guarded<T>> so that a
// background task can keep the value beyond one command.

#include <memory>
#include <mutex>
#include <utility>

namespace vantrel {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Access {
   public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    friend class Guarded;
    Access(std::mutex& mutex, T* value) : lock_(mutex), value_(value) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Access lock() { return Access(mutex_, &value_); }

  // A copy of the value taken under the lock.
  T snapshot() {
    std::lock_guard<std::mutex> guard(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_{};
};

template <typename T>
using Shared = std::shared_ptr<Guarded<T>>;

template <typename T>
Shared<T> make_shared_guarded(T value = T{}) {
  return std::make_shared<Guarded<T>>(std::move(value));
}

}  // namespace vantrel
