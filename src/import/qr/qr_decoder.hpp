#pragma once
// Finding and reading the QR code of a decoded image.

#include <string>

#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel {

// The image is turned to greyscale and searched for QR symbols; they are tried
// in the order the detector reports them, and the first whose payload is valid
// UTF-8 and not blank gives the answer, trimmed at both ends. No symbol found:
// the "no QR code" text; symbols found but none usable: the "unreadable" text.
// Only one code is read even when the image holds several.
Result<std::string> decode_qr(const RgbaImage& image);

}  // namespace vantrel
