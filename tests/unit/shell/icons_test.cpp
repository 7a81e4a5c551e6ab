#include "shell/icons.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vantrel::shell {
namespace {

struct Mean {
  double r = 0, g = 0, b = 0;
};

// Mean colour of the opaque pixels.
Mean opaque_mean(const RgbaImage& image) {
  Mean mean;
  double count = 0;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    if (image.pixels[i + 3] < 255) continue;
    mean.r += image.pixels[i];
    mean.g += image.pixels[i + 1];
    mean.b += image.pixels[i + 2];
    ++count;
  }
  // With no opaque pixel this is 0.0 / 0.0, a NaN, and the comparisons made on the means then
  // fail.
  mean.r /= count;
  mean.g /= count;
  mean.b /= count;
  return mean;
}

TEST(Icons, EachEmbeddedPictureIsAnRgbaPngOfItsSize) {
  struct Case {
    const char* name;
    IconKind kind;
    std::uint32_t side;
  };
  for (const Case c : {Case{"tray disconnected", IconKind::TrayDisconnected, 32},
                       Case{"tray connected", IconKind::TrayConnected, 32},
                       Case{"window", IconKind::Window, 48}}) {
    SCOPED_TRACE(c.name);
    const auto png = icon_png(c.kind);
    ASSERT_GE(png.size(), 33u);
    // Signature, then IHDR: bit depth 8, colour type 6 (RGBA).
    EXPECT_EQ(png[1], 'P');
    EXPECT_EQ(png[24], 8);
    EXPECT_EQ(png[25], 6);
    const auto image = decode_icon(c.kind);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ(image->width, c.side);
    EXPECT_EQ(image->height, c.side);
    EXPECT_EQ(image->pixels.size(), std::size_t{c.side} * c.side * 4);
    // Rounded corners are transparent; the paw's main pad is white.
    EXPECT_EQ(image->pixels[3], 0);
    const std::size_t centre = (std::size_t{c.side} * (c.side * 63 / 100) + c.side / 2) * 4;
    EXPECT_EQ(image->pixels[centre], 255);
    EXPECT_EQ(image->pixels[centre + 1], 255);
  }
}

TEST(Icons, DisconnectedIsDarkAndConnectedIsGreen) {
  const auto dark = decode_icon(IconKind::TrayDisconnected);
  const auto green = decode_icon(IconKind::TrayConnected);
  ASSERT_TRUE(dark && green);
  const Mean d = opaque_mean(*dark);
  const Mean g = opaque_mean(*green);
  EXPECT_LT(d.r + d.g + d.b, 3 * 128);
  EXPECT_GT(g.g, g.r + 40);
  EXPECT_GT(g.g, g.b + 40);
  EXPECT_EQ(tray_icon_for(true), IconKind::TrayConnected);
  EXPECT_EQ(tray_icon_for(false), IconKind::TrayDisconnected);
}

}  // namespace
}  // namespace vantrel::shell
