#pragma once
// The desktop's CLIPBOARD selection through GTK 3.
//
// Thread: every call, the open and the session's reads included, must run on
// the GTK main thread after gtk_init; the reads wait for the owning program
// by spinning a nested main loop. GTK has no exclusive open, so try_open
// always succeeds.

#include <memory>

#include "platform/clipboard/clipboard.hpp"

namespace vantrel {

class GtkDesktopClipboard final : public Clipboard {
 public:
  std::unique_ptr<ClipboardSession> try_open() override;
};

}  // namespace vantrel
