#pragma once
// Decoding of untrusted image bytes into 8-bit RGBA, and the greyscale
// conversion the QR reader works on.
//
// PNG, JPEG, GIF (first frame), WebP and BMP are recognised from the leading
// bytes alone. A BMP may also come without its 14-byte file header, as a
// clipboard bitmap does (a BITMAPINFOHEADER-family header, then the bits).
// Dimensions are read from the header and checked against `ImageLimits`
// before any pixel is decoded, so a small file cannot demand a huge buffer.
// The compressed formats go through the distribution's libpng, libjpeg-turbo,
// giflib and libwebp; the bitmap reader is our own. The grey forms decode
// straight to one byte a pixel (what the QR reader needs), so a picture costs
// about that much plus the library's own working memory. Error texts are the
// decoders' own (English) words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace vantrel {

enum class ImageFormat { Png, Jpeg, Gif, Webp, Bmp };

// The format named by the data's signature, or nothing.
std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> data);

struct ImageLimits {
  std::uint32_t max_side = 16384;
  std::uint64_t max_pixels = 64ull * 1024 * 1024;
};

// Four bytes a pixel (R, G, B, A), rows from top to bottom.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// One byte a pixel, rows from top to bottom.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Any supported format, chosen by its signature. Unknown data fails with
// "The image format could not be determined".
Result<RgbaImage> decode_image(std::span<const std::uint8_t> data, const ImageLimits& limits = {});
Result<GreyImage> decode_image_grey(std::span<const std::uint8_t> data,
                                    const ImageLimits& limits = {});

// PNG only: other data fails even when it is a valid image of another format.
Result<RgbaImage> decode_png(std::span<const std::uint8_t> data, const ImageLimits& limits = {});
Result<GreyImage> decode_png_grey(std::span<const std::uint8_t> data,
                                  const ImageLimits& limits = {});

// A device-independent bitmap without file header: the info header (any of
// the 12, 40, 56, 108 and 124 byte versions), optional masks and colour
// table, then the bits. The header is checked against the buffer first.
Result<RgbaImage> decode_dib(std::span<const std::uint8_t> data, const ImageLimits& limits = {});
Result<GreyImage> decode_dib_grey(std::span<const std::uint8_t> data,
                                  const ImageLimits& limits = {});

// Luma of the colour channels (ITU-R BT.601 weights in 8-bit fixed point);
// alpha is dropped (the grey decoders drop it the same way). A buffer shorter than width * height * 4 bytes gives an
// empty image.
GreyImage to_greyscale(const RgbaImage& image);

}  // namespace vantrel
