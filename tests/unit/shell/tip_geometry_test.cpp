/*
 * Checks where the tip window is placed for a given work area. The expected size is 300 x 80 times
 * the scale, and the position leaves 16 pixels at the right edge and 12 at the bottom whatever the
 * scale is. The table covers ordinary, shifted and odd scales; two further tests take the
 * overflowing size and the absent monitor.
 */
#include "shell/tip_geometry.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vantrel::shell {
namespace {

// One row: name is the trace text on failure, and expected is compared as a whole, size and
// position together.
struct Case {
  const char* name;
  WorkArea area;
  TipGeometry expected;
};

// At scale 1.25 the size is 375 x 100, so x = 2400 - 375 - 16 = 2009 and y = 1350 - 100 - 12 =
// 1238. A shifted area adds its origin: x = 1920 + 1280 - 316 = 2884.
TEST(TipGeometry, BottomRightOfTheWorkAreaAtEveryScale) {
  const Case cases[] = {
      {.name = "scale 1, full-HD with a bottom panel",
       .area = {.scale = 1, .x = 0, .y = 0, .width = 1920, .height = 1040},
       .expected = {.width = 300, .height = 80, .x = 1920 - 300 - 16, .y = 1040 - 80 - 12}},
      {.name = "scale 1.25",
       .area = {.scale = 1.25, .x = 0, .y = 0, .width = 2400, .height = 1350},
       .expected = {.width = 375, .height = 100, .x = 2400 - 375 - 16, .y = 1350 - 100 - 12}},
      {.name = "scale 1.5",
       .area = {.scale = 1.5, .x = 0, .y = 0, .width = 2880, .height = 1620},
       .expected = {.width = 450, .height = 120, .x = 2880 - 450 - 16, .y = 1620 - 120 - 12}},
      {.name = "work area moved by a top panel and a monitor on the left",
       .area = {.scale = 1, .x = 1920, .y = 32, .width = 1280, .height = 768},
       .expected = {.width = 300, .height = 80, .x = 1920 + 1280 - 316, .y = 32 + 768 - 92}},
      {.name = "scale 1.1 truncates toward zero (330 x 88)",
       .area = {.scale = 1.1, .x = 0, .y = 0, .width = 1000, .height = 500},
       .expected = {.width = 330, .height = 88, .x = 1000 - 330 - 16, .y = 500 - 88 - 12}},
      {.name = "negative scale gives an empty size",
       .area = {.scale = -2, .x = 0, .y = 0, .width = 800, .height = 600},
       .expected = {.width = 0, .height = 0, .x = 800 - 16, .y = 600 - 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tip = tip_geometry(c.area);
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(*tip, c.expected);
  }
}

TEST(TipGeometry, AHugeScaleSaturatesTheSize) {
  const auto tip =
      tip_geometry(WorkArea{.scale = 1e12, .x = 0, .y = 0, .width = 100, .height = 100});
  ASSERT_TRUE(tip.has_value());
  // 300 * 1e12 is far beyond 32 bits, and the conversion has to stop at the largest value,
  // 4294967295, and not wrap.
  EXPECT_EQ(tip->width, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(tip->height, std::numeric_limits<std::uint32_t>::max());
  // 32-bit arithmetic: the size reads as -1, so the tip lands one pixel in.
  EXPECT_EQ(tip->x, 100 + 1 - 16);
}

// An empty optional stands for no monitor, and the result is empty too, not a default position.
TEST(TipGeometry, NoMonitorMeansNoGeometry) {
  EXPECT_FALSE(tip_geometry(std::nullopt).has_value());
}

}  // namespace
}  // namespace vantrel::shell
