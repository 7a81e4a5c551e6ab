/*
 * Brings nodes into the program from a QR picture or from the clipboard. Both entry points reduce
 * a picture to a GreyImage and pass it to import_qr_text, which chains QR search, text parsing and
 * merge and returns the first error it meets. The clipboard entry tries link text before the
 * picture, and each of those stages opens its own session, so the contents may change between
 * them. The AppState is handed on only to the final merge, so a failure before that leaves it
 * untouched.
 */
#include "import/qr/qr_import.hpp"

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "import/qr/image_base64.hpp"
#include "import/qr/qr_decoder.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel {
namespace {

// The clipboard's bitmap always carries the 124-byte version 5 info header;
// anything shorter is not a bitmap the stage reads.
constexpr std::size_t kV5HeaderSize = 124;

// With the default policy a clipboard that stays busy costs six tries and five pauses, 25 ms of
// waiting in all. An attempts value of zero or less gives null without one try.
std::unique_ptr<ClipboardSession> open_clipboard(Clipboard& clipboard,
                                                 const ClipboardOpenPolicy& policy) {
  for (int attempt = 1; attempt <= policy.attempts; ++attempt) {
    if (auto session = clipboard.try_open()) return session;
    if (attempt == policy.attempts) break;
    if (policy.sleep) {
      policy.sleep(policy.pause);
    } else {
      std::this_thread::sleep_for(policy.pause);
    }
  }
  return nullptr;
}

Result<ImportResult> import_qr_text(AppState& state, const GreyImage& image,
                                    std::string_view source) {
  // The search runs under the default QrLimits; the ImageLimits of the entry points bound only the
  // decoding.
  auto text = decode_qr(image);
  if (!text) return std::unexpected(text.error());
  auto batch = import_nodes_from_text(*text);
  if (!batch) return std::unexpected(batch.error());
  return merge_imported_nodes(state, std::move(*batch), source);
}

// The clipboard's text when it looks like a share link; the clipboard is
// closed again before the caller parses it.
std::optional<std::string> read_link_text(Clipboard& clipboard, const ClipboardOpenPolicy& policy) {
  std::optional<std::string> text;
  if (auto session = open_clipboard(clipboard, policy)) text = session->text();
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty() || trimmed.find("://") == std::string_view::npos) return std::nullopt;
  // Trimming served only the test above; the text goes back as it was read.
  return text;
}

// The clipboard's picture, decoded straight to the greyscale the QR search
// needs, or nothing for every reason the stage fails (busy, no picture,
// unreadable picture); the reasons are not shown.
std::optional<GreyImage> read_image(Clipboard& clipboard, const ClipboardOpenPolicy& policy,
                                    const ImageLimits& limits) {
  auto session = open_clipboard(clipboard, policy);
  if (!session) return std::nullopt;
  auto png = session->png();
  if (!png) return std::nullopt;
  // Two layers: a failed outer value has already ended the stage, while an empty inner one means
  // there is no PNG and the bitmap gets its turn.
  if (*png) {
    auto image = decode_png_grey(**png, limits);
    if (!image) return std::nullopt;
    return std::move(*image);
  }
  auto bitmap = session->bitmap();
  // The size is that of the whole buffer, header and bits together, and is read only after both
  // layers are known to hold a value.
  if (!bitmap || !*bitmap || (*bitmap)->size() < kV5HeaderSize) return std::nullopt;
  auto image = decode_dib_grey(**bitmap, limits);
  if (!image) return std::nullopt;
  return std::move(*image);
}

bool pixels_cover_size(const GreyImage& image) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and let an empty buffer
  // pass.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  return image.pixels.size() >= pixels;
}

}  // namespace

Result<ImportResult> node_import_qr(AppState& state, std::string_view image_base64,
                                    const ImageLimits& limits) {
  std::string_view data = image_base64;
  // Base64 has no comma, so the first one can only end a prefix: "data:image/png;base64,iVBO"
  // leaves "iVBO".
  if (const auto comma = data.find(','); comma != std::string_view::npos) {
    data = data.substr(comma + 1);
  }
  auto bytes = decode_base64_canonical(trim_unicode(data));
  if (!bytes) return fail(format_text(texts::kQrImageDataDecodeFailed, bytes.error().message));
  auto image = decode_image_grey(*bytes, limits);
  if (!image) return fail(format_text(texts::kQrImageDecodeFailed, image.error().message));
  return import_qr_text(state, *image, kSourceQrImage);
}

Result<ImportResult> node_import_clipboard(AppState& state, Clipboard& clipboard,
                                           const ClipboardOpenPolicy& policy,
                                           const ImageLimits& limits) {
  if (auto text = read_link_text(clipboard, policy)) {
    if (auto batch = import_nodes_from_text(*text)) {
      // Once the text has parsed, the merge result is final: its error is returned and the picture
      // is not tried.
      return merge_imported_nodes(state, std::move(*batch), kSourceClipboardText);
    }
  }
  auto image = read_image(clipboard, policy, limits);
  if (!image) return fail(std::string(texts::kClipboardNothingToImport));
  // Checked here because decode_qr would report a short buffer as a missing QR code.
  if (!pixels_cover_size(*image)) return fail(std::string(texts::kClipboardImageSizeMismatch));
  return import_qr_text(state, *image, kSourceClipboardImage);
}

}  // namespace vantrel
