#pragma once
// One reader a picture format, each in a file of its own; image_decoder.cpp
// chooses among them by the data's signature. Every reader checks the
// picture's size against the limits before it allocates the canvas, and
// answers its library's own (English) error words.

#include <cstdint>
#include <span>

#include "import/qr/detail/canvas.hpp"
#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel::image_detail {

// libpng.
Result<Canvas> decode_png_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits);
// libjpeg-turbo; Adobe's inverted CMYK is turned into RGB.
Result<Canvas> decode_jpeg_canvas(std::span<const std::uint8_t> data, Layout layout,
                                  const ImageLimits& limits);
// giflib, the first frame on the logical screen.
Result<Canvas> decode_gif_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits);
// libwebp.
Result<Canvas> decode_webp_canvas(std::span<const std::uint8_t> data, Layout layout,
                                  const ImageLimits& limits);
// Our own bitmap reader: a BMP file, and a bitmap without its file header.
Result<Canvas> decode_bmp_canvas(std::span<const std::uint8_t> data, Layout out,
                                 const ImageLimits& limits);
Result<Canvas> decode_dib_canvas(std::span<const std::uint8_t> data, Layout out,
                                 const ImageLimits& limits);

}  // namespace vantrel::image_detail
