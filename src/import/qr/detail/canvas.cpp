#include "import/qr/detail/canvas.hpp"

#include "util/format.hpp"

namespace vantrel::image_detail {

Result<void> check_limits(std::uint64_t width, std::uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0) return fail("The image has no pixels");
  if (width > limits.max_side || height > limits.max_side || width * height > limits.max_pixels) {
    return fail(format_text("The image is too large: {}x{} (at most {} per side and {} pixels)",
                            width, height, limits.max_side, limits.max_pixels));
  }
  return {};
}

}  // namespace vantrel::image_detail
