#pragma once
// An in-memory clipboard for tests: formats are put on it directly, it can be
// held "busy" for a number of opens, a format can be offered but unreadable,
// and it records how it was opened. Single-threaded; it must outlive its
// sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/clipboard.hpp"

namespace vantrel {

class MemoryClipboard final : public Clipboard {
 public:
  // Formats on offer. A text may hold NULs; readers see it cut at the first.
  std::optional<std::string> text;
  std::optional<std::vector<std::uint8_t>> png;
  std::optional<std::vector<std::uint8_t>> bitmap;
  // Offered, but fetching the data fails.
  bool png_unreadable = false;
  bool bitmap_unreadable = false;
  // This many of the next opens fail; -1 keeps it busy for good.
  int busy_opens = 0;

  std::unique_ptr<ClipboardSession> try_open() override;

  int open_attempts() const { return open_attempts_; }
  int successful_opens() const { return successful_opens_; }
  bool is_open() const { return open_; }

 private:
  class Session;
  int open_attempts_ = 0;
  int successful_opens_ = 0;
  bool open_ = false;
};

}  // namespace vantrel
