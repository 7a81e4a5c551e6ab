/*
 * Keeps the proxy values in a map under one mutex and answers open, read, write and remove with
 * the EACCES text while the store is switched unreachable. The test controls put and get ignore
 * that switch and leave the write counter alone, so a test can prepare or inspect values while
 * callers are being refused. The failing wrapper holds no values: it counts writes and removals
 * under its own mutex and forwards those it does not fail.
 */
#include "platform/system_proxy/memory_system_proxy.hpp"

#include <cerrno>

#include "util/os_error.hpp"

namespace vantrel {

namespace {

Error unreachable_error() { return Error{os_error_text(EACCES)}; }

}  // namespace

Result<void> MemoryProxyStore::open() {
  std::lock_guard lock(mutex_);
  if (!openable_) return std::unexpected(unreachable_error());
  return {};
}

Result<ProxyValue> MemoryProxyStore::read(ProxyValueName name) {
  std::lock_guard lock(mutex_);
  if (!openable_) return std::unexpected(unreachable_error());
  const auto found = values_.find(name);
  if (found == values_.end()) return std::unexpected(proxy_value_absent_error());
  return found->second;
}

Result<void> MemoryProxyStore::write(ProxyValueName name, const ProxyValue& value) {
  std::lock_guard lock(mutex_);
  if (!openable_) return std::unexpected(unreachable_error());
  values_[name] = value;
  ++writes_;
  return {};
}

Result<void> MemoryProxyStore::remove(ProxyValueName name) {
  std::lock_guard lock(mutex_);
  if (!openable_) return std::unexpected(unreachable_error());
  // Counted before the erase, so removing an absent value raises write_count() even though it
  // returns an error; a call refused as unreachable is not counted.
  ++writes_;
  if (values_.erase(name) == 0) return std::unexpected(proxy_value_absent_error());
  return {};
}

void MemoryProxyStore::broadcast() {
  std::lock_guard lock(mutex_);
  ++broadcasts_;
}

void MemoryProxyStore::set_openable(bool openable) {
  std::lock_guard lock(mutex_);
  openable_ = openable;
}

void MemoryProxyStore::put(ProxyValueName name, std::optional<ProxyValue> value) {
  std::lock_guard lock(mutex_);
  if (value) {
    values_[name] = std::move(*value);
  } else {
    values_.erase(name);
  }
}

std::optional<ProxyValue> MemoryProxyStore::get(ProxyValueName name) const {
  std::lock_guard lock(mutex_);
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

std::size_t MemoryProxyStore::broadcast_count() const {
  std::lock_guard lock(mutex_);
  return broadcasts_;
}

std::size_t MemoryProxyStore::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

bool FailingNthWriteStore::next_fails() {
  std::lock_guard lock(mutex_);
  // Counts first, then compares: with failing_write_ 2 the calls see 1, 2 and 3, and only the
  // second fails.
  return ++seen_ == failing_write_;
}

Result<void> FailingNthWriteStore::write(ProxyValueName name, const ProxyValue& value) {
  // Returns before forwarding, so the inner store's own write counter does not move either.
  if (next_fails()) return fail(os_error_text(EIO));
  return ForwardingProxyStore::write(name, value);
}

Result<void> FailingNthWriteStore::remove(ProxyValueName name) {
  if (next_fails()) return fail(os_error_text(EIO));
  return ForwardingProxyStore::remove(name);
}

}  // namespace vantrel
