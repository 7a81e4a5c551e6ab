#pragma once
// Where the tray tip goes: the bottom right of the primary monitor's work
// area (the monitor without panels), 16 pixels from the right edge and 12
// from the bottom, 300 x 80 logical pixels. Pure, so every scale is testable.

#include <cstdint>
#include <optional>

namespace vantrel::shell {

inline constexpr double kTipLogicalWidth = 300;
inline constexpr double kTipLogicalHeight = 80;
inline constexpr std::int32_t kTipRightMargin = 16;
inline constexpr std::int32_t kTipBottomMargin = 12;

// A work area in physical pixels and the monitor's scale factor.
struct WorkArea {
  double scale = 1;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Physical pixels.
struct TipGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const TipGeometry&, const TipGeometry&) = default;
};

// W = 300 * scale and H = 80 * scale, each truncated toward zero into an
// unsigned 32-bit number (negative gives 0, too large gives the maximum);
// position (x + width - W - 16, y + height - H - 12) in 32-bit arithmetic.
// No monitor gives no geometry: the tip keeps its logical size and the
// position the desktop gives a new window.
std::optional<TipGeometry> tip_geometry(const std::optional<WorkArea>& primary);

}  // namespace vantrel::shell
