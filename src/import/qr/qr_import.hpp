#pragma once
// The two import commands that obtain their text from a picture: a QR code in
// an image file sent as base64, and the clipboard (a share-link text, else a
// QR code in its image). Both then take the common import road
// (import_nodes_from_text, merge_imported_nodes).
//
// Thread: the caller's. The command layer runs both on the main thread,
// which the GTK clipboard requires.

#include <chrono>
#include <functional>
#include <string_view>

#include "import/import_text.hpp"
#include "import/qr/image_decoder.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "util/result.hpp"

namespace vantrel {

struct AppState;

// `image_base64`: base64 of an image file, bare or after a prefix ending with
// the first comma (a data URL). Errors: the image-data text with the base64
// decoder's words, the image text with the image decoder's words, the QR
// texts of decode_qr, and the import and merge texts. Source "qr-image".
Result<ImportResult> node_import_qr(AppState& state, std::string_view image_base64,
                                    const ImageLimits& limits = {});

// How often a clipboard open is tried before a stage gives up, and the pause
// after each failed try but the last.
struct ClipboardOpenPolicy {
  int attempts = 6;
  std::chrono::milliseconds pause{5};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

// Text stage: a text that, trimmed, is not empty and holds "://" is imported
// as "clipboard-text"; its import errors are dropped and the image stage
// follows. Image stage: the PNG format, else the bitmap (a failing PNG does
// not fall back). Every stage closes the clipboard before it parses or
// searches. Errors: the nothing-to-import text for a busy clipboard or a
// missing or unreadable image, the size-mismatch text, the QR texts, and the
// import and merge texts. Source "clipboard-image" for a QR code.
Result<ImportResult> node_import_clipboard(AppState& state, Clipboard& clipboard,
                                           const ClipboardOpenPolicy& policy = {},
                                           const ImageLimits& limits = {});

}  // namespace vantrel
