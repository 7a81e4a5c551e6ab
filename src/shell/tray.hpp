#pragma once
// The one tray item, `vantrel-tray`, with its picture, tooltip and
// two-item menu (texts::kTrayShow, then kTrayQuit): a left click shows the
// main window, a right click opens the menu.
//
// Two ways to the desktop, chosen while the program runs:
// - a StatusNotifierItem of our own on the session bus (sn_item.hpp), used
//   whenever a StatusNotifierWatcher has taken its registration (KDE, XFCE,
//   GNOME with the AppIndicator extension); it registers again each time the
//   watcher comes back;
// - a GtkStatusIcon (status_icon.hpp) while no watcher has it, and always
//   without a session bus, for desktops with only the older tray.
// The pictures are the embedded ones, handed over as pixels: no file is
// written.
//
// Main thread only (GTK and the bus callbacks).

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/icons.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kTrayId = "vantrel-tray";

struct TrayHandlers {
  std::function<void()> show;
  std::function<void()> quit;
};

// Which way the item currently reaches the desktop.
enum class TrayPath { Item, StatusIcon };

class Tray {
 public:
  // Decodes the disconnected picture (its failure fails the building with
  // kTrayIconDecodeFailed) and puts the item up with the tooltip
  // kTrayTooltip. A picture the tray's form cannot take leaves the item
  // without one. Fails when neither way can be built.
  static Result<std::unique_ptr<Tray>> build(TrayHandlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Switches the picture: decoded afresh (kTrayIconDecodeFailed), then
  // converted and announced (kTrayIconUpdateFailed).
  Result<void> set_picture(IconKind kind);
  IconKind picture() const { return picture_; }

  void set_tooltip(std::string_view text);
  const std::string& tooltip() const { return tooltip_; }

  TrayPath path() const;
  // The fallback icon while it is up (for tests), else null.
  GtkStatusIcon* status_icon() const;
  GtkMenu* status_icon_menu() const;

  // Implementation detail (the item and the fallback icon).
  struct Parts;

 private:
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
  IconKind picture_ = IconKind::TrayDisconnected;
  std::string tooltip_;
};

}  // namespace vantrel::shell
