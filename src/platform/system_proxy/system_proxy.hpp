#pragma once
// The desktop's per-user proxy setting as three typed values, the way the
// connection logic reasons about them:
//
//   ProxyEnable    a 32-bit number (on when not 0)
//   ProxyServer    a text, "host:port"
//   ProxyOverride  a text, the bypass list "<local>;a;b"
//
// A value can be absent, and a stored value carries its type, so the logic
// above (snapshot, restore, crash recovery) can tell a number from a text and
// a 4-byte number from a malformed one. Backends: GSettings (the desktop) and
// memory (tests). Every call may come from any thread; a backend serialises
// its own state.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantrel {

enum class ProxyValueName { Enable, Server, Override };

// "ProxyEnable", "ProxyServer", "ProxyOverride".
std::string_view proxy_value_name_text(ProxyValueName name);

enum class ProxyValueType {
  Dword,           // 32-bit number, little-endian bytes
  DwordBigEndian,  // 32-bit number, big-endian bytes
  String,          // text
  ExpandString,    // text with unexpanded variables (never expanded here)
  MultiString,     // several texts, each ended by one NUL
  Binary,          // anything else
};

struct ProxyValue {
  ProxyValueType type = ProxyValueType::Binary;
  // Number types: the raw bytes (normally 4). Text types: UTF-8 text;
  // a MultiString holds its texts each followed by '\0'.
  std::string data;

  friend bool operator==(const ProxyValue&, const ProxyValue&) = default;
};

// A Dword value of 4 little-endian bytes.
ProxyValue dword_value(std::uint32_t number);
ProxyValue string_value(std::string text);

class SystemProxyStore {
 public:
  virtual ~SystemProxyStore() = default;

  // Whether the setting can be reached at all; every operation of the logic
  // starts with it and stops on its error.
  virtual Result<void> open() = 0;
  // The stored value, or an error when it is absent or unreadable.
  virtual Result<ProxyValue> read(ProxyValueName name) = 0;
  // Replaces the value (creating it). A backend that cannot store the type
  // fails with an error and changes nothing.
  virtual Result<void> write(ProxyValueName name, const ProxyValue& value) = 0;
  // Removes the value; absent already is an error too (callers ignore it).
  virtual Result<void> remove(ProxyValueName name) = 0;
  // Tells the desktop that the setting changed. Best effort.
  virtual void broadcast() = 0;
};

// The error text for a value that is not there.
Error proxy_value_absent_error();

// A backend that forwards every call to `inner`; test doubles derive from it
// and override only what differs.
class ForwardingProxyStore : public SystemProxyStore {
 public:
  explicit ForwardingProxyStore(std::shared_ptr<SystemProxyStore> inner)
      : inner_(std::move(inner)) {}

  Result<void> open() override { return inner_->open(); }
  Result<ProxyValue> read(ProxyValueName name) override { return inner_->read(name); }
  Result<void> write(ProxyValueName name, const ProxyValue& value) override {
    return inner_->write(name, value);
  }
  Result<void> remove(ProxyValueName name) override { return inner_->remove(name); }
  void broadcast() override { inner_->broadcast(); }

 protected:
  SystemProxyStore& inner() { return *inner_; }

 private:
  std::shared_ptr<SystemProxyStore> inner_;
};

// Reads every write back and fails it when the store did not keep it: some
// stores (dconf without a session bus) accept a write and drop it silently.
class ConfirmingProxyStore : public ForwardingProxyStore {
 public:
  using ForwardingProxyStore::ForwardingProxyStore;
  Result<void> write(ProxyValueName name, const ProxyValue& value) override;
  Result<void> remove(ProxyValueName name) override;
};

}  // namespace vantrel
