#pragma once
// A picture in the StatusNotifierItem pixmap form: ARGB32, one 32-bit word
// a pixel in network byte order (the bytes A, R, G, B), rows from top to
// bottom, as the item's IconPixmap property carries it.

#include <cstdint>
#include <vector>

#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

struct TrayPixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;  // width * height * 4 bytes
};

// Fails when the image is empty, larger than the form can say or its pixel
// buffer does not match its size.
Result<TrayPixmap> tray_pixmap(const RgbaImage& image);

}  // namespace vantrel::shell
