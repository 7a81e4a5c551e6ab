#pragma once
// The desktop's CLIPBOARD selection through GTK 3.
//
// Thread: every call, the open and the session's reads included, must run on
// the GTK main thread after gtk_init; the reads wait for the owning program
// by spinning a nested main loop. GTK has no exclusive open, so try_open
// always succeeds.

#include <cstdint>
#include <memory>

#include "platform/clipboard/clipboard.hpp"

namespace vantrel {

// A picture offered in a format other than PNG is decoded by gdk-pixbuf to
// build the bitmap; one whose header names more than this is refused before
// its pixels are decoded. The values match the import's own image limits.
struct GtkImageLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_pixels = 64ull * 1024 * 1024;
};

class GtkDesktopClipboard final : public Clipboard {
 public:
  explicit GtkDesktopClipboard(GtkImageLimits limits = {}) : limits_(limits) {}
  std::unique_ptr<ClipboardSession> try_open() override;

 private:
  GtkImageLimits limits_;
};

}  // namespace vantrel
