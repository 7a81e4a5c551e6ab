#pragma once
// Test pictures: QR codes drawn by the qrencode program, and small encoders
// that write an RGBA picture in every format the image decoder reads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/qr/image_decoder.hpp"

namespace vantrel::test {

using Bytes = std::vector<std::uint8_t>;

// A PNG file of a QR code holding `text`, made by `qrencode` (in 8-bit mode:
// the bytes exactly as given, valid UTF-8 or not).
Bytes qrencode_png(std::string_view text);

// Decodes a PNG made above (through the decoder under test's own PNG path).
RgbaImage qr_rgba(std::string_view text);

// A white picture without any code.
RgbaImage blank_rgba(std::uint32_t width, std::uint32_t height);

enum class DibKind {
  Rgb24BottomUp,        // 40-byte header, 24 bits, rows bottom to top
  Bitfields32TopDown,   // 124-byte header with masks, 32 bits, rows top to bottom
  Indexed8WithPalette,  // 40-byte header, 8 bits, 256-entry grey palette
  Indexed1WithPalette,  // 40-byte header, 1 bit, black and white palette
  Bitfields32Header40,  // 40-byte header, three masks after it, 32 bits
};

// A bitmap without file header, as a clipboard offers one.
Bytes encode_dib(const RgbaImage& image, DibKind kind);
// The same with the 14-byte file header in front.
Bytes encode_bmp(const RgbaImage& image, DibKind kind);
Bytes encode_png(const RgbaImage& image);
Bytes encode_jpeg(const RgbaImage& image);
Bytes encode_webp(const RgbaImage& image);
// Two colours (threshold at mid-grey), uncompressed LZW.
Bytes encode_gif(const RgbaImage& image);

std::string to_base64(const Bytes& bytes);

}  // namespace vantrel::test
