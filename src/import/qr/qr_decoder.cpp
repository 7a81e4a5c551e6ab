#include "import/qr/qr_decoder.hpp"

#include <ReadBarcode.h>

#include <string_view>

#include "texts.hpp"
#include "util/text.hpp"

namespace vantrel {

Result<std::string> decode_qr(const RgbaImage& image) {
  const GreyImage grey = to_greyscale(image);
  if (grey.pixels.empty()) return fail(std::string(texts::kQrNotFound));
  const ZXing::ImageView view(grey.pixels.data(), static_cast<int>(grey.width),
                              static_cast<int>(grey.height), ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  // Symbols that were found but failed to decode come back with an error, so
  // "found but unreadable" can be told apart from "nothing found". zxing-cpp
  // 1.4 still drops symbols whose error correction fails, so those answer as
  // not found; payloads that are not UTF-8 or blank are the unreadable ones.
  hints.setReturnErrors(true);
  const ZXing::Results symbols = ZXing::ReadBarcodes(view, hints);
  if (symbols.empty()) return fail(std::string(texts::kQrNotFound));

  for (const ZXing::Result& symbol : symbols) {
    if (!symbol.isValid()) continue;
    const ZXing::ByteArray& bytes = symbol.bytes();
    const std::string_view payload(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(payload)) continue;
    const std::string_view trimmed = trim_unicode(payload);
    if (trimmed.empty()) continue;
    return std::string(trimmed);
  }
  return fail(std::string(texts::kQrUnreadable));
}

}  // namespace vantrel
