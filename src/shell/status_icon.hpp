#pragma once
// The tray item for desktops without a StatusNotifierWatcher: a
// GtkStatusIcon (the older system-tray protocol) with the same picture,
// tooltip and two-item menu. The left button's release runs `show` (its
// press does nothing), a right click (`popup-menu`) opens the menu.
//
// Main thread only (GTK).

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "import/qr/image_decoder.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

struct StatusIconHandlers {
  std::function<void()> show;
  std::function<void()> quit;
};

class StatusIcon {
 public:
  // Builds the visible icon; without a picture it has none.
  static Result<std::unique_ptr<StatusIcon>> build(StatusIconHandlers handlers,
                                                   const std::optional<RgbaImage>& picture,
                                                   const std::string& tooltip);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  // Fails when the picture cannot be made a pixbuf.
  Result<void> set_picture(const RgbaImage& picture);
  void set_tooltip(const std::string& tooltip);

  // Views for tests: the GTK icon and the menu it opens.
  GtkStatusIcon* icon() const;
  GtkMenu* menu() const;

  struct Parts;

 private:
  explicit StatusIcon(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace vantrel::shell
