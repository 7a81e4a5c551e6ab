/*
 * Checks that format_text fills each {} from left to right, turns doubled braces into single ones
 * and leaves a placeholder without an argument standing.
 */
#include "util/format.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(FormatText, FillsPlaceholdersInOrder) {
  EXPECT_EQ(format_text("{} (os error {})", "denied", 13), "denied (os error 13)");
  EXPECT_EQ(format_text("no placeholders"), "no placeholders");
  EXPECT_EQ(format_text("{{}} {}", "x"), "{} x");
  EXPECT_EQ(format_text("{} and {}", "only"), "only and {}");
  EXPECT_EQ(format_text("{}", std::string_view("sv")), "sv");
  EXPECT_EQ(format_text("{}", true), "true");
}

}  // namespace
}  // namespace vantrel
