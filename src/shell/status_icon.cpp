#include "shell/status_icon.hpp"

#include <string_view>

#include "shell/app_config.hpp"
#include "texts.hpp"

// GtkStatusIcon is deprecated in GTK 3 because its protocol is; it stays the
// one way to reach a desktop that has only that tray.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace vantrel::shell {

struct StatusIcon::Parts {
  StatusIconHandlers handlers;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;

  ~Parts() {
    if (icon != nullptr) {
      g_signal_handlers_disconnect_by_data(icon, this);
      g_object_unref(icon);
    }
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
  }
};

namespace {

using Parts = StatusIcon::Parts;

Result<GdkPixbuf*> pixbuf_of(const RgbaImage& picture) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
    return fail("the picture's pixels do not fill its size");
  }
  GBytes* bytes = g_bytes_new(picture.pixels.data(), picture.pixels.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(picture.width),
      static_cast<int>(picture.height), static_cast<int>(picture.width * 4));
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return fail("cannot make a pixbuf of the picture");
  return pixbuf;
}

// GTK activates the icon when the left button goes down; the window comes
// when it is released (on_button_release). Only an activation from the
// keyboard is taken here.
void on_activate(GtkStatusIcon*, gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  GdkEvent* current = gtk_get_current_event();
  const bool by_button = current != nullptr && (current->type == GDK_BUTTON_PRESS ||
                                                current->type == GDK_2BUTTON_PRESS ||
                                                current->type == GDK_3BUTTON_PRESS);
  if (current != nullptr) gdk_event_free(current);
  if (!by_button && parts->handlers.show) parts->handlers.show();
}

gboolean on_button_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  if (event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY &&
      parts->handlers.show) {
    parts->handlers.show();
  }
  return FALSE;
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* parts = static_cast<Parts*>(data);
  // The signal hands over no event, which the newer popup calls need; the
  // menu goes beside the icon, or at the pointer while the icon has no tray.
  const bool embedded = gtk_status_icon_is_embedded(icon) != FALSE;
  gtk_menu_popup(GTK_MENU(parts->menu), nullptr, nullptr,
                 embedded ? gtk_status_icon_position_menu : nullptr, embedded ? icon : nullptr,
                 button, time);
}

void on_item(GtkMenuItem*, gpointer data) {
  const auto* action = static_cast<const std::function<void()>*>(data);
  if (*action) (*action)();
}

void add_item(GtkWidget* menu, std::string_view label, const std::function<void()>* action) {
  const std::string text(label);
  GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
  g_signal_connect(item, "activate", G_CALLBACK(on_item),
                   const_cast<std::function<void()>*>(action));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

}  // namespace

StatusIcon::StatusIcon(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
StatusIcon::~StatusIcon() = default;

Result<std::unique_ptr<StatusIcon>> StatusIcon::build(StatusIconHandlers handlers,
                                                      const std::optional<RgbaImage>& picture,
                                                      const std::string& tooltip) {
  auto parts = std::make_unique<Parts>();
  parts->handlers = std::move(handlers);
  parts->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
  add_item(parts->menu, texts::kTrayShow, &parts->handlers.show);
  add_item(parts->menu, texts::kTrayQuit, &parts->handlers.quit);
  gtk_widget_show_all(parts->menu);

  parts->icon = gtk_status_icon_new();
  if (parts->icon == nullptr) return fail("cannot create the tray icon");
  auto icon = std::unique_ptr<StatusIcon>(new StatusIcon(std::move(parts)));
  // A picture that cannot be made a pixbuf leaves the icon without one.
  if (picture) (void)icon->set_picture(*picture);
  icon->set_tooltip(tooltip);
  GtkStatusIcon* gtk_icon = icon->parts_->icon;
  g_signal_connect(gtk_icon, "activate", G_CALLBACK(on_activate), icon->parts_.get());
  g_signal_connect(gtk_icon, "popup-menu", G_CALLBACK(on_popup_menu), icon->parts_.get());
  g_signal_connect(gtk_icon, "button-release-event", G_CALLBACK(on_button_release),
                   icon->parts_.get());
  gtk_status_icon_set_title(gtk_icon, std::string(app_config().product_name).c_str());
  gtk_status_icon_set_visible(gtk_icon, TRUE);
  return icon;
}

Result<void> StatusIcon::set_picture(const RgbaImage& picture) {
  auto pixbuf = pixbuf_of(picture);
  if (!pixbuf) return std::unexpected(pixbuf.error());
  gtk_status_icon_set_from_pixbuf(parts_->icon, *pixbuf);
  g_object_unref(*pixbuf);
  return {};
}

void StatusIcon::set_tooltip(const std::string& tooltip) {
  gtk_status_icon_set_tooltip_text(parts_->icon, tooltip.c_str());
}

GtkStatusIcon* StatusIcon::icon() const { return parts_->icon; }
GtkMenu* StatusIcon::menu() const { return GTK_MENU(parts_->menu); }

}  // namespace vantrel::shell
