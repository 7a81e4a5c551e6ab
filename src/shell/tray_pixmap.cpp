#include "shell/tray_pixmap.hpp"

#include <limits>
#include <string>

namespace vantrel::shell {

Result<TrayPixmap> tray_pixmap(const RgbaImage& image) {
  constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    return fail("no picture of " + std::to_string(image.width) + " x " +
                std::to_string(image.height) + " pixels");
  }
  const std::uint64_t count = std::uint64_t{image.width} * image.height;
  if (image.pixels.size() / 4 != count || image.pixels.size() % 4 != 0) {
    return fail("the picture's pixels do not fill " + std::to_string(image.width) + " x " +
                std::to_string(image.height));
  }
  TrayPixmap pixmap{.width = static_cast<std::int32_t>(image.width),
                    .height = static_cast<std::int32_t>(image.height),
                    .argb = std::vector<std::uint8_t>(image.pixels.size())};
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    pixmap.argb[i] = image.pixels[i + 3];
    pixmap.argb[i + 1] = image.pixels[i];
    pixmap.argb[i + 2] = image.pixels[i + 1];
    pixmap.argb[i + 3] = image.pixels[i + 2];
  }
  return pixmap;
}

}  // namespace vantrel::shell
