#pragma once
// Read-only access to the desktop clipboard, in the shape the import needs:
// an exclusive open that may fail while another program holds the clipboard,
// then a UTF-8 text, the bytes of a PNG file, or a device-independent bitmap
// (an info header and its bits, without the BMP file header).
//
// Backends: GtkDesktopClipboard (the desktop) and MemoryClipboard (tests).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel {

// One format's data: nothing when the format is not offered, an error when it
// is offered but could not be fetched.
using ClipboardBytes = Result<std::optional<std::vector<std::uint8_t>>>;

// The clipboard held open; destroying the session closes it.
class ClipboardSession {
 public:
  virtual ~ClipboardSession() = default;

  // The text, as UTF-8, cut at its first NUL; nothing when no text is offered
  // or it cannot be fetched or converted.
  virtual std::optional<std::string> text() = 0;
  // The bytes of the PNG format.
  virtual ClipboardBytes png() = 0;
  // A bitmap without file header (BITMAPV5HEADER-style), for a picture
  // offered in any other image format.
  virtual ClipboardBytes bitmap() = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // One attempt to open the clipboard; nothing while it is held elsewhere.
  // Callers retry as they see fit and keep the session as short as they can.
  virtual std::unique_ptr<ClipboardSession> try_open() = 0;
};

}  // namespace vantrel
