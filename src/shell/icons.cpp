#include "shell/icons.hpp"

namespace vantrel::shell::embedded {
// The extern is needed: a const object at namespace scope has internal linkage without it and
// could not be defined in another source file.
extern const std::span<const std::uint8_t> tray_disconnected_png;
extern const std::span<const std::uint8_t> tray_connected_png;
extern const std::span<const std::uint8_t> window_png;
}  // namespace vantrel::shell::embedded

namespace vantrel::shell {

std::span<const std::uint8_t> icon_png(IconKind kind) {
  switch (kind) {
    case IconKind::TrayDisconnected: return embedded::tray_disconnected_png;
    case IconKind::TrayConnected: return embedded::tray_connected_png;
    case IconKind::Window: return embedded::window_png;
  }
  // Reached only by a value outside the enumerators, which gets an empty span.
  return {};
}

IconKind tray_icon_for(bool connected) {
  return connected ? IconKind::TrayConnected : IconKind::TrayDisconnected;
}

Result<RgbaImage> decode_icon(IconKind kind) { return decode_png(icon_png(kind)); }

}  // namespace vantrel::shell
