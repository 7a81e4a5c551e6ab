#include "import/qr/image_decoder.hpp"

#include <stb/stb_image.h>
#include <webp/decode.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "util/format.hpp"

namespace vantrel {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionBitfields = 3;

std::uint16_t read_u16(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) | (static_cast<std::uint32_t>(data[at + 1]) << 8) |
         (static_cast<std::uint32_t>(data[at + 2]) << 16) |
         (static_cast<std::uint32_t>(data[at + 3]) << 24);
}

void write_u16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix, std::size_t at = 0) {
  if (data.size() < at + prefix.size()) return false;
  return std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

Result<void> check_limits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0) return fail("The image has no pixels");
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
    return fail(format_text("The image is too large: {}x{} (at most {} per side and {} pixels)",
                            width, height, limits.max_side, limits.max_pixels));
  }
  return {};
}

// What the bitmap's info header says, checked against the bytes that follow it.
struct DibLayout {
  std::uint32_t header_size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // absolute value; the sign only orders the rows
  std::uint16_t bits_per_pixel = 0;
  std::size_t masks_size = 0;    // masks stored after a 40-byte header
  std::size_t palette_size = 0;  // bytes of the colour table
  std::uint64_t bits_size = 0;   // bytes of the pixel rows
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
  std::uint32_t compression = kCompressionRgb;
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
    compression = read_u32(dib, 16);
    colours_used = read_u32(dib, 32);
  }
  if (planes != 1) return fail("The bitmap header is invalid");
  const std::uint16_t bpp = layout.bits_per_pixel;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    return fail(format_text("The bitmap depth {} is not supported", bpp));
  }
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
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(layout.width) * bpp + 31) / 32 * 4;
  layout.bits_size = row_bytes * layout.height;
  return layout;
}

// Rebuilds a BMP file that stb_image reads: file header, info header, masks,
// the colour table only for indexed depths, then the bits.
Result<std::vector<std::uint8_t>> bmp_file_from_dib(std::span<const std::uint8_t> dib,
                                                    std::size_t bits_offset,
                                                    const DibLayout& layout) {
  const std::size_t table_end = layout.header_size + layout.masks_size + layout.palette_size;
  if (dib.size() < table_end) return fail("The bitmap colour table is truncated");
  if (bits_offset < table_end || bits_offset > dib.size() ||
      dib.size() - bits_offset < layout.bits_size) {
    return fail("The bitmap data is shorter than its header says");
  }
  const std::size_t kept_table = layout.bits_per_pixel <= 8 ? layout.palette_size : 0;
  const std::size_t head = layout.header_size + layout.masks_size + kept_table;
  const std::size_t bits_size = static_cast<std::size_t>(layout.bits_size);

  std::vector<std::uint8_t> file;
  file.reserve(kFileHeaderSize + head + bits_size);
  file.push_back('B');
  file.push_back('M');
  write_u32(file, static_cast<std::uint32_t>(kFileHeaderSize + head + bits_size));
  write_u16(file, 0);
  write_u16(file, 0);
  write_u32(file, static_cast<std::uint32_t>(kFileHeaderSize + head));
  file.insert(file.end(), dib.begin(), dib.begin() + static_cast<std::ptrdiff_t>(head));
  const auto bits = dib.subspan(bits_offset, bits_size);
  file.insert(file.end(), bits.begin(), bits.end());
  return file;
}

struct StbFree {
  void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

// Copies a decoder's RGBA buffer of width x height pixels into our image.
RgbaImage copy_rgba(const std::uint8_t* pixels, int width, int height) {
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  const std::size_t size = std::size_t{image.width} * image.height * 4;
  image.pixels.assign(pixels, pixels + size);
  return image;
}

Result<RgbaImage> decode_with_stb(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  if (data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return fail("The image data is too large");
  }
  const int length = static_cast<int>(data.size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(data.data(), length, &width, &height, &channels) == 0) {
    return fail(stbi_failure_reason());
  }
  // The BMP header pass reports a top-down bitmap's height as negative.
  if (auto ok = check_limits(static_cast<std::uint64_t>(std::llabs(width)),
                             static_cast<std::uint64_t>(std::llabs(height)), limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(data.data(), length, &width, &height, &channels, 4));
  if (!pixels) return fail(stbi_failure_reason());
  // A GIF frame or a JPEG may disagree with what the header pass saw.
  if (auto ok = check_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                             limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  return copy_rgba(pixels.get(), width, height);
}

struct WebpFree {
  void operator()(std::uint8_t* pixels) const { WebPFree(pixels); }
};

Result<RgbaImage> decode_webp(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(data.data(), data.size(), &width, &height) == 0) {
    return fail("The WebP data is invalid");
  }
  if (auto ok = check_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                             limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  std::unique_ptr<std::uint8_t, WebpFree> pixels(
      WebPDecodeRGBA(data.data(), data.size(), &width, &height));
  if (!pixels) return fail("The WebP data could not be decoded");
  return copy_rgba(pixels.get(), width, height);
}

Result<RgbaImage> decode_bmp_file(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  if (data.size() < kFileHeaderSize) return fail("The bitmap file header is truncated");
  const std::size_t bits_offset = read_u32(data, 10);
  const auto dib = data.subspan(kFileHeaderSize);
  auto layout = read_dib_layout(dib, limits);
  if (!layout) return std::unexpected(layout.error());
  if (bits_offset < kFileHeaderSize) return fail("The bitmap file header is invalid");
  auto file = bmp_file_from_dib(dib, bits_offset - kFileHeaderSize, *layout);
  if (!file) return std::unexpected(file.error());
  return decode_with_stb(*file, limits);
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> data) {
  if (starts_with(data, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts_with(data, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(data, "GIF87a") || starts_with(data, "GIF89a")) return ImageFormat::Gif;
  if (starts_with(data, "RIFF") && starts_with(data, "WEBP", 8)) return ImageFormat::Webp;
  if (starts_with(data, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  const auto format = detect_image_format(data);
  if (!format) return fail("The image format could not be determined");
  switch (*format) {
    case ImageFormat::Png:
    case ImageFormat::Jpeg:
    case ImageFormat::Gif: return decode_with_stb(data, limits);
    case ImageFormat::Webp: return decode_webp(data, limits);
    case ImageFormat::Bmp: return decode_bmp_file(data, limits);
  }
  return fail("The image format could not be determined");
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  if (detect_image_format(data) != ImageFormat::Png) return fail("The data is not a PNG image");
  return decode_with_stb(data, limits);
}

Result<RgbaImage> decode_dib(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  auto layout = read_dib_layout(data, limits);
  if (!layout) return std::unexpected(layout.error());
  const std::size_t bits_offset = layout->header_size + layout->masks_size + layout->palette_size;
  auto file = bmp_file_from_dib(data, bits_offset, *layout);
  if (!file) return std::unexpected(file.error());
  return decode_with_stb(*file, limits);
}

GreyImage to_greyscale(const RgbaImage& image) {
  GreyImage grey;
  const std::size_t count = std::size_t{image.width} * image.height;
  if (image.pixels.size() / 4 < count) return grey;  // inconsistent input: no pixels
  grey.width = image.width;
  grey.height = image.height;
  grey.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    grey.pixels[i] = static_cast<std::uint8_t>((p[0] * 77 + p[1] * 150 + p[2] * 29) >> 8);
  }
  return grey;
}

}  // namespace vantrel
