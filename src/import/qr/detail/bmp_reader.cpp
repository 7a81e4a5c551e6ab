#include <string>

#include "import/qr/detail/format_readers.hpp"
#include "util/format.hpp"

namespace vantrel::image_detail {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionBitfields = 3;

// What the bitmap's info header says, checked against the bytes that follow it.
struct DibLayout {
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // absolute value; the sign only orders the rows
  bool top_down = false;
  std::uint16_t bits_per_pixel = 0;
  std::uint32_t compression = kCompressionRgb;
  std::size_t masks_size = 0;    // masks stored after a 40-byte header
  std::size_t palette_size = 0;  // bytes of the colour table
  std::uint64_t row_bytes = 0;
  std::uint64_t bits_size = 0;  // bytes of the pixel rows
};

Result<DibLayout> read_dib_layout(std::span<const std::uint8_t> dib, const ImageLimits& limits) {
  if (dib.size() < 12) return fail("The bitmap header is truncated");
  DibLayout layout;
  layout.header_size = read_u32(dib, 0);
  const std::uint32_t hsz = layout.header_size;
  if (hsz != 12 && hsz != 40 && hsz != 56 && hsz != 108 && hsz != 124) {
    return fail(format_text("The bitmap header size {} is not supported", hsz));
  }
  if (dib.size() < hsz) return fail("The bitmap header is truncated");

  std::int64_t width = 0;
  std::int64_t height = 0;
  std::uint16_t planes = 0;
  std::uint32_t colours_used = 0;
  if (hsz == 12) {
    width = read_u16(dib, 4);
    height = read_u16(dib, 6);
    planes = read_u16(dib, 8);
    layout.bits_per_pixel = read_u16(dib, 10);
  } else {
    width = static_cast<std::int32_t>(read_u32(dib, 4));
    height = static_cast<std::int32_t>(read_u32(dib, 8));
    planes = read_u16(dib, 12);
    layout.bits_per_pixel = read_u16(dib, 14);
    layout.compression = read_u32(dib, 16);
    colours_used = read_u32(dib, 32);
  }
  if (planes != 1) return fail("The bitmap header is invalid");
  const std::uint16_t bpp = layout.bits_per_pixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return fail(format_text("The bitmap depth {} is not supported", bpp));
  }
  const std::uint32_t compression = layout.compression;
  if (compression != kCompressionRgb &&
      !(compression == kCompressionBitfields && (bpp == 16 || bpp == 32))) {
    return fail(format_text("The bitmap compression {} is not supported", compression));
  }
  if (width <= 0 || height == 0) return fail("The image has no pixels");
  const std::uint64_t abs_height = static_cast<std::uint64_t>(height < 0 ? -height : height);
  if (auto ok = check_limits(static_cast<std::uint64_t>(width), abs_height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  layout.width = static_cast<std::uint32_t>(width);
  layout.height = static_cast<std::uint32_t>(abs_height);
  layout.top_down = height < 0;

  if (hsz == 40 && compression == kCompressionBitfields) layout.masks_size = 12;
  if (bpp <= 8) {
    const std::uint64_t max_entries = 1ull << bpp;
    const std::uint64_t entries = colours_used == 0 ? max_entries : colours_used;
    if (entries > max_entries) return fail("The bitmap colour table is invalid");
    layout.palette_size = static_cast<std::size_t>(entries) * (hsz == 12 ? 3 : 4);
  } else if (hsz != 12 && colours_used > 0) {
    // An optional table that the deep pixels never index.
    if (colours_used > 256) return fail("The bitmap colour table is invalid");
    layout.palette_size = static_cast<std::size_t>(colours_used) * 4;
  }
  layout.row_bytes = (static_cast<std::uint64_t>(layout.width) * bpp + 31) / 32 * 4;
  layout.bits_size = layout.row_bytes * layout.height;
  return layout;
}

// One channel mask: where it starts and how many bits it has.
struct Mask {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;

  static Mask of(std::uint32_t mask) {
    Mask m{mask, 0, 0};
    if (mask == 0) return m;
    while (((mask >> m.shift) & 1u) == 0) ++m.shift;
    m.max = mask >> m.shift;
    return m;
  }

  std::uint8_t channel(std::uint32_t pixel) const {
    if (max == 0) return 0;
    const std::uint64_t value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
  }
};

Result<Canvas> decode_dib_bits(std::span<const std::uint8_t> dib, std::size_t bits_offset,
                               const DibLayout& layout, Layout out, const ImageLimits& limits) {
  const std::size_t table_start = layout.header_size + layout.masks_size;
  const std::size_t table_end = table_start + layout.palette_size;
  if (dib.size() < table_end) return fail("The bitmap colour table is truncated");
  if (bits_offset < table_end || bits_offset > dib.size() ||
      dib.size() - bits_offset < layout.bits_size) {
    return fail("The bitmap data is shorter than its header says");
  }
  const std::uint16_t bpp = layout.bits_per_pixel;
  const std::size_t entry_size = layout.header_size == 12 ? 3 : 4;
  const std::size_t entries = bpp <= 8 ? layout.palette_size / entry_size : 0;

  Mask red;
  Mask green;
  Mask blue;
  Mask alpha;
  if (layout.compression == kCompressionBitfields) {
    constexpr std::size_t at = 40;  // after a 40-byte header, or inside a longer one
    red = Mask::of(read_u32(dib, at));
    green = Mask::of(read_u32(dib, at + 4));
    blue = Mask::of(read_u32(dib, at + 8));
    if (layout.header_size >= 56) alpha = Mask::of(read_u32(dib, at + 12));
  } else if (bpp == 16) {
    red = Mask::of(0x7C00);
    green = Mask::of(0x03E0);
    blue = Mask::of(0x001F);
  }

  Canvas canvas = Canvas::of(out);
  if (auto ok = canvas.start(layout.width, layout.height, limits); !ok) {
    return std::unexpected(ok.error());
  }
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    const std::uint32_t stored = layout.top_down ? y : layout.height - 1 - y;
    const std::uint8_t* src = dib.data() + bits_offset + layout.row_bytes * stored;
    std::uint8_t* dst = canvas.row(y);
    for (std::uint32_t x = 0; x < layout.width; ++x, dst += canvas.channels()) {
      if (bpp <= 8) {
        const std::uint32_t bit = x * bpp;
        const std::uint32_t index = (src[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        if (index >= entries) {
          canvas.put(dst, 0, 0, 0, 255);
          continue;
        }
        const std::uint8_t* e = dib.data() + table_start + index * entry_size;
        canvas.put(dst, e[2], e[1], e[0], 255);
      } else if (bpp == 24) {
        const std::uint8_t* p = src + std::size_t{x} * 3;
        canvas.put(dst, p[2], p[1], p[0], 255);
      } else if (bpp == 32 && layout.compression == kCompressionRgb) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        canvas.put(dst, p[2], p[1], p[0], p[3]);
        any_alpha = any_alpha || p[3] != 0;
      } else {
        const std::uint8_t* p = src + std::size_t{x} * (bpp / 8);
        const std::uint32_t pixel = bpp == 16 ? read_u16({p, 2}, 0) : read_u32({p, 4}, 0);
        const std::uint8_t a = alpha.max != 0 ? alpha.channel(pixel) : 255;
        any_alpha = any_alpha || a != 0;
        canvas.put(dst, red.channel(pixel), green.channel(pixel), blue.channel(pixel), a);
      }
    }
  }
  // A 32-bit bitmap whose alpha bytes are all zero means no alpha at all.
  const bool alpha_read = bpp == 32 && (layout.compression == kCompressionRgb || alpha.max != 0);
  if (out == Layout::Rgba && alpha_read && !any_alpha) {
    for (std::size_t i = 3; i < canvas.pixels.size(); i += 4) canvas.pixels[i] = 255;
  }
  return canvas;
}

}  // namespace

Result<Canvas> decode_bmp_canvas(std::span<const std::uint8_t> data, Layout out,
                                 const ImageLimits& limits) {
  if (data.size() < kFileHeaderSize) return fail("The bitmap file header is truncated");
  const std::size_t bits_offset = read_u32(data, 10);
  const auto dib = data.subspan(kFileHeaderSize);
  auto layout = read_dib_layout(dib, limits);
  if (!layout) return std::unexpected(layout.error());
  if (bits_offset < kFileHeaderSize) return fail("The bitmap file header is invalid");
  return decode_dib_bits(dib, bits_offset - kFileHeaderSize, *layout, out, limits);
}

Result<Canvas> decode_dib_canvas(std::span<const std::uint8_t> data, Layout out,
                                 const ImageLimits& limits) {
  auto layout = read_dib_layout(data, limits);
  if (!layout) return std::unexpected(layout.error());
  const std::size_t bits_offset = layout->header_size + layout->masks_size + layout->palette_size;
  return decode_dib_bits(data, bits_offset, *layout, out, limits);
}

}  // namespace vantrel::image_detail
