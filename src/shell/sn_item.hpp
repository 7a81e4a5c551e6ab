#pragma once
// The tray item as a StatusNotifierItem of our own on the session bus
// (org.kde.StatusNotifierItem at /StatusNotifierItem), registered with the
// desktop's org.kde.StatusNotifierWatcher, and its menu exported with
// libdbusmenu-glib at /MenuBar (com.canonical.dbusmenu).
//
// The host's primary click (`Activate`) runs `show`; `SecondaryActivate`,
// `Scroll` and `ContextMenu` do nothing (`ItemIsMenu` is false, so the
// host opens the exported menu on a right click). The picture travels as
// `IconPixmap`, so no picture file exists anywhere; each change of picture
// or tooltip is announced with `NewIcon` or `NewToolTip`.
//
// The watcher is followed by name: each time it appears (a desktop shell
// that starts or restarts) the item registers again; `watcher` reports
// whether an accepted registration stands, so the tray can fall back to
// an older kind of icon while none does.
//
// Main thread only: the bus callbacks run in the default main context.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/tray_pixmap.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kItemMenuPath = "/MenuBar";

struct ItemHandlers {
  std::function<void()> show;
  std::function<void()> quit;
  // True once the watcher took the registration, false when it went away.
  std::function<void(bool registered)> watcher;
};

class StatusNotifierItem {
 public:
  // Exports the item and its menu on `bus` and starts following the
  // watcher. Fails when the object cannot be exported.
  static Result<std::unique_ptr<StatusNotifierItem>> build(GDBusConnection* bus,
                                                           ItemHandlers handlers,
                                                           std::optional<TrayPixmap> picture,
                                                           std::string tooltip);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_picture(TrayPixmap picture);
  void set_tooltip(std::string tooltip);

  struct Parts;

 private:
  explicit StatusNotifierItem(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel::shell
