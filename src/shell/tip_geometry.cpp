/*
 * Computes the tip's size and position from the primary work area, scaling the logical size and
 * placing it at the bottom right, inside fixed margins.
 */
#include "shell/tip_geometry.hpp"

#include <cmath>
#include <limits>

namespace vantrel::shell {
namespace {

std::uint32_t to_u32_saturating(double value) {
  if (!(value > 0)) return 0;  // negative, zero and NaN
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // Converting a double beyond the target's range is undefined in C++, so large values are capped
  // before the cast.
  if (value >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(std::trunc(value));
}

// 32-bit two's complement arithmetic, as the window system's coordinates.
std::int32_t wrap32(std::int64_t value) {
  // Keeps the low 32 bits: 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

}  // namespace

std::optional<TipGeometry> tip_geometry(const std::optional<WorkArea>& primary) {
  if (!primary) return std::nullopt;
  TipGeometry tip;
  tip.width = to_u32_saturating(kTipLogicalWidth * primary->scale);
  tip.height = to_u32_saturating(kTipLogicalHeight * primary->scale);
  const std::int32_t w = wrap32(tip.width);
  const std::int32_t h = wrap32(tip.height);
  // The first operand is widened so the sum cannot overflow 32 bits before it is wrapped. With x
  // 1920, width 1920 and w 300, the left edge is 3540 less the margin.
  tip.x = wrap32(std::int64_t{primary->x} + primary->width - w - kTipRightMargin);
  tip.y = wrap32(std::int64_t{primary->y} + primary->height - h - kTipBottomMargin);
  return tip;
}

}  // namespace vantrel::shell
