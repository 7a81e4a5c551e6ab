/*
 * Checks the conversion of a decoded RGBA picture into the byte form a tray pixmap is sent in.
 * Small hand-written images pin the byte order and the pixel order, a second table holds images
 * that must give an error, and the last test runs the pictures built into the program through
 * decode_icon and then the conversion. The tests share no state, and the tables name the failing
 * case through SCOPED_TRACE.
 */
#include "shell/tray_pixmap.hpp"

#include <gtest/gtest.h>

#include "shell/icons.hpp"

namespace vantrel::shell {
namespace {

TEST(TrayPixmap, EachPixelBecomesAlphaRedGreenBlueInThatByteOrder) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::vector<std::uint8_t> argb;
  };
  // Alpha moves to the front and the colours keep their values: 10 20 30 40 becomes 40 10 20 30.
  // The second pixel of the row has alpha 0 and still keeps 4, 5, 6, so colours are not multiplied
  // by alpha.
  const Case cases[] = {
      {.name = "one pixel",
       .image = {.width = 1, .height = 1, .pixels = {0x10, 0x20, 0x30, 0x40}},
       .argb = {0x40, 0x10, 0x20, 0x30}},
      {.name = "a row, left to right",
       .image = {.width = 2, .height = 1, .pixels = {1, 2, 3, 255, 4, 5, 6, 0}},
       .argb = {255, 1, 2, 3, 0, 4, 5, 6}},
      {.name = "a column, top to bottom",
       .image = {.width = 1, .height = 2, .pixels = {9, 8, 7, 6, 5, 4, 3, 2}},
       .argb = {6, 9, 8, 7, 2, 5, 4, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pixmap = tray_pixmap(c.image);
    ASSERT_TRUE(pixmap.has_value()) << pixmap.error().message;
    EXPECT_EQ(pixmap->width, static_cast<std::int32_t>(c.image.width));
    EXPECT_EQ(pixmap->height, static_cast<std::int32_t>(c.image.height));
    EXPECT_EQ(pixmap->argb, c.argb);
  }
}

TEST(TrayPixmap, AnImageThatCannotBeSaidInTheFormIsRefused) {
  struct Case {
    const char* name;
    RgbaImage image;
  };
  // The byte count has to be width * height * 4, so a 1 by 1 image needs 4 bytes and both 3 and 8
  // are refused. The images with a zero side have a matching count of 0 bytes, so the side itself
  // must be checked. 0x80000000 is one more than the largest std::int32_t, the type of the
  // result's sides.
  const Case cases[] = {
      {.name = "no width", .image = {.width = 0, .height = 1, .pixels = {}}},
      {.name = "no height", .image = {.width = 1, .height = 0, .pixels = {}}},
      {.name = "a byte short", .image = {.width = 1, .height = 1, .pixels = {1, 2, 3}}},
      {.name = "a pixel too many",
       .image = {.width = 1, .height = 1, .pixels = {1, 2, 3, 4, 5, 6, 7, 8}}},
      {.name = "wider than a signed 32-bit side",
       .image = {.width = 0x80000000u, .height = 1, .pixels = {1, 2, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(tray_pixmap(c.image).has_value());
  }
}

TEST(TrayPixmap, BothEmbeddedTrayPicturesConvert) {
  for (const IconKind kind : {IconKind::TrayDisconnected, IconKind::TrayConnected}) {
    const auto decoded = decode_icon(kind);
    ASSERT_TRUE(decoded.has_value());
    const auto pixmap = tray_pixmap(*decoded);
    ASSERT_TRUE(pixmap.has_value());
    EXPECT_EQ(pixmap->width, 32);
    // With the width known to be 32, the size of 4096 bytes also fixes the height at 32.
    EXPECT_EQ(pixmap->argb.size(), 32u * 32u * 4u);
  }
}

}  // namespace
}  // namespace vantrel::shell
