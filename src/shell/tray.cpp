#include "shell/tray.hpp"

#include <optional>

#include "shell/sn_item.hpp"
#include "shell/status_icon.hpp"
#include "shell/tray_pixmap.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {

struct Tray::Parts {
  TrayHandlers handlers;
  // The picture as decoded, for a fallback icon built later.
  std::optional<RgbaImage> picture;
  std::string tooltip;
  std::unique_ptr<StatusIcon> fallback;
  std::unique_ptr<StatusNotifierItem> item;

  // Puts the fallback icon up while no watcher has the item, and takes it
  // down once one has.
  void watcher_changed(bool registered) {
    if (registered) {
      fallback.reset();
      return;
    }
    if (fallback) return;
    auto icon = StatusIcon::build(StatusIconHandlers{.show = handlers.show, .quit = handlers.quit},
                                  picture, tooltip);
    if (icon) fallback = std::move(*icon);
  }
};

namespace {

// The session bus, or null without one.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return bus;
}

}  // namespace

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::build(TrayHandlers handlers) {
  auto decoded = decode_icon(IconKind::TrayDisconnected);
  if (!decoded) return fail(format_text(texts::kTrayIconDecodeFailed, decoded.error().message));

  auto parts = std::make_unique<Parts>();
  parts->handlers = std::move(handlers);
  parts->tooltip = std::string(texts::kTrayTooltip);
  // A picture the item's form cannot take leaves the item without one.
  std::optional<TrayPixmap> pixmap;
  if (auto converted = tray_pixmap(*decoded)) pixmap = std::move(*converted);
  parts->picture = std::move(*decoded);

  Parts* raw = parts.get();
  if (GDBusConnection* bus = session_bus()) {
    auto item = StatusNotifierItem::build(
        bus,
        ItemHandlers{.show = raw->handlers.show,
                     .quit = raw->handlers.quit,
                     .watcher = [raw](bool registered) { raw->watcher_changed(registered); }},
        std::move(pixmap), raw->tooltip);
    g_object_unref(bus);
    if (item) raw->item = std::move(*item);
  }
  // Without the item (no session bus, or it could not be exported) the
  // fallback icon is the tray from the start.
  if (!raw->item) {
    raw->watcher_changed(false);
    if (!raw->fallback) return fail("cannot create the tray item");
  }

  auto tray = std::unique_ptr<Tray>(new Tray(std::move(parts)));
  tray->tooltip_ = std::string(texts::kTrayTooltip);
  return tray;
}

Result<void> Tray::set_picture(IconKind kind) {
  auto decoded = decode_icon(kind);
  if (!decoded) return fail(format_text(texts::kTrayIconDecodeFailed, decoded.error().message));
  auto pixmap = tray_pixmap(*decoded);
  if (!pixmap) return fail(format_text(texts::kTrayIconUpdateFailed, pixmap.error().message));
  if (parts_->fallback) {
    if (auto set = parts_->fallback->set_picture(*decoded); !set) {
      return fail(format_text(texts::kTrayIconUpdateFailed, set.error().message));
    }
  }
  if (parts_->item) parts_->item->set_picture(std::move(*pixmap));
  parts_->picture = std::move(*decoded);
  picture_ = kind;
  return {};
}

void Tray::set_tooltip(std::string_view text) {
  tooltip_ = std::string(text);
  parts_->tooltip = tooltip_;
  if (parts_->item) parts_->item->set_tooltip(tooltip_);
  if (parts_->fallback) parts_->fallback->set_tooltip(tooltip_);
}

TrayPath Tray::path() const { return parts_->fallback ? TrayPath::StatusIcon : TrayPath::Item; }

GtkStatusIcon* Tray::status_icon() const {
  return parts_->fallback ? parts_->fallback->icon() : nullptr;
}

GtkMenu* Tray::status_icon_menu() const {
  return parts_->fallback ? parts_->fallback->menu() : nullptr;
}

}  // namespace vantrel::shell
