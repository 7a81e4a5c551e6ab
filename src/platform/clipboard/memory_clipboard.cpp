/*
 * Serves clipboard reads from the owner's fields, one session at a time: a session sets open_ when
 * built and clears it when destroyed. It holds a reference and copies data only when asked, so the
 * MemoryClipboard must outlive it.
 */
#include "platform/clipboard/memory_clipboard.hpp"

#include <string_view>

namespace vantrel {

class MemoryClipboard::Session final : public ClipboardSession {
 public:
  explicit Session(MemoryClipboard& owner) : owner_(owner) { owner_.open_ = true; }
  ~Session() override { owner_.open_ = false; }

  std::optional<std::string> text() override {
    if (!owner_.text) return std::nullopt;
    const std::string_view full = *owner_.text;
    return std::string(full.substr(0, full.find('\0')));
  }

  ClipboardBytes png() override { return fetch(owner_.png, owner_.png_unreadable); }
  ClipboardBytes bitmap() override { return fetch(owner_.bitmap, owner_.bitmap_unreadable); }

 private:
  static ClipboardBytes fetch(const std::optional<std::vector<std::uint8_t>>& data,
                              bool unreadable) {
    // Absent data counts as not offered, even when marked unreadable.
    if (!data) return std::optional<std::vector<std::uint8_t>>{};
    if (unreadable) return fail("the clipboard data could not be fetched");
    return data;
  }

  MemoryClipboard& owner_;
};

std::unique_ptr<ClipboardSession> MemoryClipboard::try_open() {
  ++open_attempts_;
  if (busy_opens != 0 || open_) {
    // A positive count is used up one refusal at a time, so 2 refuses two attempts; a negative one
    // never runs down.
    if (busy_opens > 0) --busy_opens;
    return nullptr;
  }
  ++successful_opens_;
  return std::make_unique<Session>(*this);
}

}  // namespace vantrel
