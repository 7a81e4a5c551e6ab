#pragma once
// The in-memory start entry: one stored command, with failures tests can
// switch on. Thread-safe.

#include <mutex>
#include <optional>
#include <string>

#include "platform/autostart/autostart.hpp"

namespace vantrel {

class MemoryAutostartEntry : public AutostartEntry {
 public:
  explicit MemoryAutostartEntry(ExecutablePath executable) : executable_(std::move(executable)) {}

  std::optional<std::string> read_command() override;
  Result<void> enable() override;
  Result<void> disable() override;

  // Test controls and views.
  void set_command(std::optional<std::string> command);
  // The OS error text the next writes (or removals) fail with; nothing to
  // let them through.
  void fail_writes(std::optional<std::string> os_text);
  void fail_removals(std::optional<std::string> os_text);
  int write_count() const;

 private:
  ExecutablePath executable_;
  mutable std::mutex mutex_;
  std::optional<std::string> command_;
  std::optional<std::string> write_failure_;
  std::optional<std::string> remove_failure_;
  int writes_ = 0;
};

}  // namespace vantrel
