/*
 * Each decode call pairs a reader with a Layout: the reader fills a Canvas, and as_rgba or as_grey
 * turns that Canvas into the matching image type. The reader is picked from the leading bytes,
 * fixed to PNG after a check, or fixed to the headerless bitmap. An error from any step passes
 * through with its text unchanged, and no state is kept between calls. to_greyscale stands apart
 * and converts a picture that is already RGBA.
 */
#include "import/qr/image_decoder.hpp"

// The formats' readers are in detail/, one file each: libpng, libjpeg-turbo,
// giflib and libwebp are the distribution's, fuzzed upstream; the bitmap
// reader is ours. This file recognises the format and hands the data over.
#include <cstring>
#include <string_view>

#include "import/qr/detail/canvas.hpp"
#include "import/qr/detail/format_readers.hpp"

namespace vantrel {
namespace {

using image_detail::Canvas;
using image_detail::Layout;

// The size test comes before memcmp, so short or empty data gives false instead of a read past the
// end. "WEBP" at offset 8 thus needs at least 12 bytes.
bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix, std::size_t at = 0) {
  if (data.size() < at + prefix.size()) return false;
  return std::memcmp(data.data() + at, prefix.data(), prefix.size()) == 0;
}

// The pixels are moved without a look at their layout, so the Canvas must have been decoded as
// Layout::Rgba.
Result<RgbaImage> as_rgba(Result<Canvas> canvas) {
  if (!canvas) return std::unexpected(canvas.error());
  return RgbaImage{canvas->width, canvas->height, std::move(canvas->pixels)};
}

Result<GreyImage> as_grey(Result<Canvas> canvas) {
  if (!canvas) return std::unexpected(canvas.error());
  return GreyImage{canvas->width, canvas->height, std::move(canvas->pixels)};
}

Result<Canvas> decode_any_canvas(std::span<const std::uint8_t> data, Layout layout,
                                 const ImageLimits& limits) {
  const auto format = detect_image_format(data);
  if (!format) return fail("The image format could not be determined");
  switch (*format) {
    case ImageFormat::Png: return image_detail::decode_png_canvas(data, layout, limits);
    case ImageFormat::Jpeg: return image_detail::decode_jpeg_canvas(data, layout, limits);
    case ImageFormat::Gif: return image_detail::decode_gif_canvas(data, layout, limits);
    case ImageFormat::Webp: return image_detail::decode_webp_canvas(data, layout, limits);
    case ImageFormat::Bmp: return image_detail::decode_bmp_canvas(data, layout, limits);
  }
  // The switch has a case for every ImageFormat and no default, so only a value outside the
  // enumerators gets here.
  return fail("The image format could not be determined");
}

Result<Canvas> decode_png_only(std::span<const std::uint8_t> data, Layout layout,
                               const ImageLimits& limits) {
  // An empty optional compares unequal to Png, so unrecognised data gets this error too.
  if (detect_image_format(data) != ImageFormat::Png) return fail("The data is not a PNG image");
  return image_detail::decode_png_canvas(data, layout, limits);
}

}  // namespace

std::optional<ImageFormat> detect_image_format(std::span<const std::uint8_t> data) {
  if (starts_with(data, "\x89PNG\r\n\x1A\n")) return ImageFormat::Png;
  if (starts_with(data, "\xFF\xD8\xFF")) return ImageFormat::Jpeg;
  if (starts_with(data, "GIF87a") || starts_with(data, "GIF89a")) return ImageFormat::Gif;
  // RIFF is a container that other kinds of file share, so the type at offset 8 must match as
  // well; the size field between them is skipped.
  if (starts_with(data, "RIFF") && starts_with(data, "WEBP", 8)) return ImageFormat::Webp;
  if (starts_with(data, "BM")) return ImageFormat::Bmp;
  return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_rgba(decode_any_canvas(data, Layout::Rgba, limits));
}

Result<GreyImage> decode_image_grey(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_grey(decode_any_canvas(data, Layout::Grey, limits));
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_rgba(decode_png_only(data, Layout::Rgba, limits));
}

Result<GreyImage> decode_png_grey(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_grey(decode_png_only(data, Layout::Grey, limits));
}

// There is no signature to test without the file header, so the data goes straight to the bitmap
// reader.
Result<RgbaImage> decode_dib(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_rgba(image_detail::decode_dib_canvas(data, Layout::Rgba, limits));
}

Result<GreyImage> decode_dib_grey(std::span<const std::uint8_t> data, const ImageLimits& limits) {
  return as_grey(image_detail::decode_dib_canvas(data, Layout::Grey, limits));
}

GreyImage to_greyscale(const RgbaImage& image) {
  GreyImage grey;
  const std::size_t count = std::size_t{image.width} * image.height;
  // Dividing the buffer size avoids a product that could overflow. A 2x2 picture needs count 4: 15
  // bytes give 3 and are refused, 16 give 4 and pass.
  if (image.pixels.size() / 4 < count) return grey;  // inconsistent input: no pixels
  grey.width = image.width;
  grey.height = image.height;
  grey.pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    grey.pixels[i] = image_detail::luma(p[0], p[1], p[2]);
  }
  return grey;
}

}  // namespace vantrel
