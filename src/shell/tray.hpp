#pragma once
// The one tray item, `vantrel-tray`, as a StatusNotifierItem through
// libayatana-appindicator, with its two-item menu.
//
// What the protocol gives: the menu (exported over com.canonical.dbusmenu),
// the picture (by name, from a folder of our own that the item announces as
// its icon theme path) and a title. It has no left-click event for us and no
// tooltip of its own: the title stands in for the tooltip, and the menu's
// "show" item is the way back to the main window.
//
// Main thread only (GTK).

#include <filesystem>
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

class Tray {
 public:
  // Builds the menu (texts::kTrayShow, then kTrayQuit), writes the embedded
  // pictures into `icon_folder` and shows the item with the disconnected
  // picture and the title "Vantrel". Fails when the picture cannot be
  // decoded or written, or the item cannot be made.
  static Result<std::unique_ptr<Tray>> build(const std::filesystem::path& icon_folder,
                                             TrayHandlers handlers);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Switches the picture: decoded afresh (kTrayIconDecodeFailed), then
  // written and announced (kTrayIconUpdateFailed).
  Result<void> set_picture(IconKind kind);
  IconKind picture() const { return picture_; }

  void set_tooltip(std::string_view text);
  const std::string& tooltip() const { return tooltip_; }

  // Implementation detail (the GTK and indicator objects).
  struct Parts;

 private:
  explicit Tray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
  IconKind picture_ = IconKind::TrayDisconnected;
  std::string tooltip_;
};

}  // namespace vantrel::shell
