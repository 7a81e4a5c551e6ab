#pragma once
// What the picture readers share: the little-endian field reads, the size
// limits check and the canvas each reader decodes into, in the layout the
// caller asked for. One reader a format, declared in format_readers.hpp.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel::image_detail {

inline std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

inline std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) |
         (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

// Refuses a picture without pixels or beyond `limits`, before any pixel is decoded.
Result<void> check_limits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits);

inline std::uint8_t luma(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

// ---- The output --------------------------------------------------------------

enum class Layout { Rgba, Grey };

// The decoded picture in the layout asked for: four bytes a pixel or one.
// Allocated once the header has passed the limits.
struct Canvas {
  Layout layout = Layout::Grey;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  static Canvas of(Layout layout) {
    Canvas canvas;
    canvas.layout = layout;
    return canvas;
  }

  std::size_t channels() const { return layout == Layout::Rgba ? 4 : 1; }
  std::size_t stride() const { return std::size_t{width} * channels(); }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + std::size_t{y} * stride(); }

  Result<void> start(std::uint64_t w, std::uint64_t h, const ImageLimits& limits) {
    if (auto ok = check_limits(w, h, limits); !ok) return ok;
    width = static_cast<std::uint32_t>(w);
    height = static_cast<std::uint32_t>(h);
    pixels.assign(std::size_t{width} * height * channels(), 0);
    return {};
  }

  void put(std::uint8_t* at, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) const {
    if (layout == Layout::Grey) {
      *at = luma(r, g, b);
    } else {
      at[0] = r;
      at[1] = g;
      at[2] = b;
      at[3] = a;
    }
  }
};

}  // namespace vantrel::image_detail
