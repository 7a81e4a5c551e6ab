#pragma once
// The program's three embedded pictures (PNG, 8-bit RGBA): the tray icon
// when disconnected (dark) and connected (green), 32 x 32, and the main
// window's icon, 48 x 48. The files are drawn by scripts/make-icons.py and
// embedded at build time.

#include <cstdint>
#include <span>

#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

enum class IconKind { TrayDisconnected, TrayConnected, Window };

// The complete PNG file.
std::span<const std::uint8_t> icon_png(IconKind kind);

// The tray picture for a connection state.
IconKind tray_icon_for(bool connected);

// Decodes the picture afresh (nothing is cached); the error is the
// decoder's text.
Result<RgbaImage> decode_icon(IconKind kind);

}  // namespace vantrel::shell
