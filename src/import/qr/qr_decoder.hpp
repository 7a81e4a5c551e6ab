#pragma once
// Finding and reading the QR code of a decoded image.

#include <chrono>
#include <cstdint>
#include <string>

#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel {

// What one search may cost. The detector's work grows steeply with the
// number of finder-like shapes in a picture, so the search runs in a forked
// child that is stopped at `time`; a stopped search finds nothing. Pictures
// larger than `work_side` on a side are shrunk (area average) before it. The
// default leaves room for decoding the largest picture within 2 s in all.
struct QrLimits {
  std::chrono::milliseconds time{1200};
  std::uint32_t work_side = 2048;
};

// The greyscale image is searched for QR symbols; they are tried in the order
// the detector reports them, and the first whose payload is valid UTF-8 and
// not blank gives the answer, trimmed at both ends. No symbol found (or the
// search stopped): the "no QR code" text; symbols found but none usable: the
// "unreadable" text. Only one code is read even when the image holds several.
Result<std::string> decode_qr(const GreyImage& image, const QrLimits& limits = {});

// The same after the standard greyscale conversion.
Result<std::string> decode_qr(const RgbaImage& image, const QrLimits& limits = {});

}  // namespace vantrel
