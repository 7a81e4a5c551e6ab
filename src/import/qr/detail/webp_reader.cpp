#include <webp/decode.h>

#include <vector>

#include "import/qr/detail/format_readers.hpp"
#include "util/format.hpp"

namespace vantrel::image_detail {
namespace {

// libwebp's own buffer for a lossless picture plus our grey or RGBA copy.
constexpr std::uint64_t kLosslessWebpBytesPerPixel = 5;

}  // namespace

Result<Canvas> decode_webp_canvas(std::span<const std::uint8_t> data, Layout layout,
                                  const ImageLimits& limits) {
  WebPDecoderConfig config;
  if (WebPInitDecoderConfig(&config) == 0) return fail("The WebP reader could not be set up");
  if (WebPGetFeatures(data.data(), data.size(), &config.input) != VP8_STATUS_OK) {
    return fail("The WebP data is invalid");
  }
  // Lossless WebP decodes through a whole-picture ARGB buffer of its own (four
  // bytes a pixel): such pictures may have fewer pixels, so that their cost
  // stays about that of the largest picture of another format.
  const std::uint64_t pixels = static_cast<std::uint64_t>(config.input.width) *
                               static_cast<std::uint64_t>(config.input.height);
  if (config.input.format == 2 && pixels > limits.max_pixels * 2 / kLosslessWebpBytesPerPixel) {
    return fail(format_text("The image is too large: {}x{} (lossless WebP: at most {} pixels)",
                            config.input.width, config.input.height,
                            limits.max_pixels * 2 / kLosslessWebpBytesPerPixel));
  }
  Canvas canvas = Canvas::of(layout);
  if (auto ok = canvas.start(static_cast<std::uint64_t>(config.input.width),
                             static_cast<std::uint64_t>(config.input.height), limits);
      !ok) {
    return std::unexpected(ok.error());
  }
  // Grey is the luma plane of a YUV decode, written straight into the canvas.
  const std::size_t chroma_width = (canvas.width + 1) / 2;
  const std::size_t chroma_height = (canvas.height + 1) / 2;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;
  config.output.is_external_memory = 1;
  if (layout == Layout::Grey) {
    u.resize(chroma_width * chroma_height);
    v.resize(chroma_width * chroma_height);
    config.output.colorspace = MODE_YUV;
    WebPYUVABuffer& yuv = config.output.u.YUVA;
    yuv.y = canvas.pixels.data();
    yuv.y_stride = static_cast<int>(canvas.width);
    yuv.y_size = canvas.pixels.size();
    yuv.u = u.data();
    yuv.v = v.data();
    yuv.u_stride = yuv.v_stride = static_cast<int>(chroma_width);
    yuv.u_size = yuv.v_size = u.size();
  } else {
    config.output.colorspace = MODE_RGBA;
    config.output.u.RGBA.rgba = canvas.pixels.data();
    config.output.u.RGBA.stride = static_cast<int>(canvas.stride());
    config.output.u.RGBA.size = canvas.pixels.size();
  }
  const VP8StatusCode status = WebPDecode(data.data(), data.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) return fail("The WebP data could not be decoded");
  return canvas;
}

}  // namespace vantrel::image_detail
