#pragma once
// The in-memory proxy setting: any value type, absent values, an unreachable
// store, and counters that tests read. Thread-safe.

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>

#include "platform/system_proxy/system_proxy.hpp"

namespace vantrel {

class MemoryProxyStore : public SystemProxyStore {
 public:
  Result<void> open() override;
  Result<ProxyValue> read(ProxyValueName name) override;
  Result<void> write(ProxyValueName name, const ProxyValue& value) override;
  Result<void> remove(ProxyValueName name) override;
  void broadcast() override;

  // Test controls and views.
  void set_openable(bool openable);
  void put(ProxyValueName name, std::optional<ProxyValue> value);
  std::optional<ProxyValue> get(ProxyValueName name) const;
  std::size_t broadcast_count() const;
  std::size_t write_count() const;

 private:
  mutable std::mutex mutex_;
  bool openable_ = true;
  std::map<ProxyValueName, ProxyValue> values_;
  std::size_t broadcasts_ = 0;
  std::size_t writes_ = 0;
};

// Test double: the n-th write or removal from now on (1-based, counted over
// both) fails with an error and changes nothing; the others go through.
class FailingNthWriteStore : public ForwardingProxyStore {
 public:
  FailingNthWriteStore(std::shared_ptr<SystemProxyStore> inner, std::size_t failing_write)
      : ForwardingProxyStore(std::move(inner)), failing_write_(failing_write) {}
  Result<void> write(ProxyValueName name, const ProxyValue& value) override;
  Result<void> remove(ProxyValueName name) override;

 private:
  bool next_fails();
  std::mutex mutex_;
  std::size_t failing_write_;
  std::size_t seen_ = 0;
};

// Test double: accepts every write and removal and keeps none, as dconf does
// without a session bus.
class DroppingWritesStore : public ForwardingProxyStore {
 public:
  using ForwardingProxyStore::ForwardingProxyStore;
  Result<void> write(ProxyValueName, const ProxyValue&) override { return {}; }
  Result<void> remove(ProxyValueName) override { return {}; }
};

}  // namespace vantrel
