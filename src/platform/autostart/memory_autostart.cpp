/*
 * Keeps the start command in memory, its mutable state guarded by one mutex. enable() asks for the
 * executable, forms the Exec value and stores it with the key-file escapes undone, so
 * read_command() gives the same form as one read from a desktop file.
 */
#include "platform/autostart/memory_autostart.hpp"

#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel {

std::optional<std::string> MemoryAutostartEntry::read_command() {
  std::lock_guard lock(mutex_);
  return command_;
}

Result<void> MemoryAutostartEntry::enable() {
  auto executable = executable_();
  if (!executable) {
    return fail(format_text(texts::kAutostartExePathFailed, executable.error().message));
  }
  auto value = desktop_exec_value(*executable);
  if (!value) return fail(format_text(texts::kAutostartWriteFailed, value.error().message));
  // Locked only here, so the executable_ callback runs without the mutex and may itself call into
  // this entry.
  std::lock_guard lock(mutex_);
  if (write_failure_) return fail(format_text(texts::kAutostartWriteFailed, *write_failure_));
  command_ = unescape_key_file_value(*value);
  ++writes_;
  return {};
}

Result<void> MemoryAutostartEntry::disable() {
  std::lock_guard lock(mutex_);
  // With no entry there is nothing to remove, so this succeeds even while a removal failure is
  // set.
  if (!command_) return {};
  if (remove_failure_) return fail(format_text(texts::kAutostartRemoveFailed, *remove_failure_));
  command_.reset();
  return {};
}

void MemoryAutostartEntry::set_command(std::optional<std::string> command) {
  std::lock_guard lock(mutex_);
  command_ = std::move(command);
}

void MemoryAutostartEntry::fail_writes(std::optional<std::string> os_text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(os_text);
}

void MemoryAutostartEntry::fail_removals(std::optional<std::string> os_text) {
  std::lock_guard lock(mutex_);
  remove_failure_ = std::move(os_text);
}

int MemoryAutostartEntry::write_count() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace vantrel
