/*
 * Puts one item with a two-entry menu into the desktop's tray and keeps its picture and title
 * current. Pictures travel as files: the embedded PNG bytes are written into a folder, and the
 * indicator is given only a name to look up there. The build step gathers the toolkit objects in
 * one heap block and wraps it in a Tray once everything has succeeded. Menu clicks reach the
 * caller's handlers through a raw pointer to that same block.
 */
#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>
#include <system_error>

#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {

// Owns one reference to each of the two objects. Both start null, so a build that stops halfway
// releases just what it had made. Moving the unique_ptr leaves the block at its address, which the
// menu callbacks rely on.
struct Tray::Parts {
  std::filesystem::path icon_folder;
  TrayHandlers handlers;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;

  ~Parts() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
};

namespace {

// The picture's file in the icon folder, written when missing or different.
Result<void> write_picture(const std::filesystem::path& folder, IconKind kind) {
  const auto bytes = icon_png(kind);
  const auto path = folder / (std::string(icon_name(kind)) + ".png");
  std::error_code error;
  // A file as long as the embedded picture counts as current and is left alone. For a missing file
  // the call sets error, and writing goes ahead.
  if (std::filesystem::file_size(path, error) == bytes.size() && !error) return {};
  std::filesystem::create_directories(folder, error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test below covers a failed open, a failed write and a late
  // flush error. A folder that could not be created shows up here too, as a failed open.
  out.close();
  if (!out) return fail("cannot write " + path.string());
  return {};
}

void on_show_activate(GtkMenuItem*, gpointer data) {
  auto* parts = static_cast<Tray::Parts*>(data);
  if (parts->handlers.show) parts->handlers.show();
}

void on_quit_activate(GtkMenuItem*, gpointer data) {
  auto* parts = static_cast<Tray::Parts*>(data);
  if (parts->handlers.quit) parts->handlers.quit();
}

}  // namespace

Tray::Tray(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::build(const std::filesystem::path& icon_folder,
                                          TrayHandlers handlers) {
  auto parts = std::make_unique<Parts>();
  parts->icon_folder = icon_folder;
  parts->handlers = std::move(handlers);

  const std::string show_text(texts::kTrayShow);
  const std::string quit_text(texts::kTrayQuit);
  GtkWidget* quit = gtk_menu_item_new_with_label(quit_text.c_str());
  GtkWidget* show = gtk_menu_item_new_with_label(show_text.c_str());
  GtkWidget* menu = gtk_menu_new();
  if (quit == nullptr || show == nullptr || menu == nullptr)
    return fail("cannot build the tray menu");
  // A new menu carries a floating reference; sinking it gives Parts an owned one to release in its
  // destructor.
  parts->menu = GTK_WIDGET(g_object_ref_sink(menu));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  g_signal_connect(show, "activate", G_CALLBACK(on_show_activate), parts.get());
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit_activate), parts.get());
  gtk_widget_show_all(menu);

  // Only the success of decoding counts here: the result is dropped, and the file receives the PNG
  // bytes as embedded.
  if (auto decoded = decode_icon(IconKind::TrayDisconnected); !decoded) {
    return fail(format_text(texts::kTrayIconDecodeFailed, decoded.error().message));
  }
  // A picture that cannot be written leaves the item without one, as a
  // picture the tray cannot take does.
  const bool have_pictures = write_picture(icon_folder, IconKind::TrayDisconnected).has_value() &&
                             write_picture(icon_folder, IconKind::TrayConnected).has_value();

  const std::string id(kTrayId);
  const std::string icon(have_pictures ? icon_name(IconKind::TrayDisconnected) : "");
  parts->indicator = app_indicator_new_with_path(
      id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
  if (parts->indicator == nullptr) return fail("cannot create the tray item");
  app_indicator_set_title(parts->indicator, std::string(texts::kTrayTooltip).c_str());
  app_indicator_set_menu(parts->indicator, GTK_MENU(menu));
  app_indicator_set_status(parts->indicator, APP_INDICATOR_STATUS_ACTIVE);

  auto tray = std::unique_ptr<Tray>(new Tray(std::move(parts)));
  tray->tooltip_ = std::string(texts::kTrayTooltip);
  return tray;
}

Result<void> Tray::set_picture(IconKind kind) {
  if (auto decoded = decode_icon(kind); !decoded) {
    return fail(format_text(texts::kTrayIconDecodeFailed, decoded.error().message));
  }
  if (auto written = write_picture(parts_->icon_folder, kind); !written) {
    return fail(format_text(texts::kTrayIconUpdateFailed, written.error().message));
  }
  // Reached only after decoding and writing succeed, so on an error picture_ and the announced
  // name stay as they were.
  const std::string name(icon_name(kind));
  app_indicator_set_icon_full(parts_->indicator, name.c_str(), name.c_str());
  picture_ = kind;
  return {};
}

void Tray::set_tooltip(std::string_view text) {
  // Copied first because the C call needs a terminated string, which a string_view does not
  // promise.
  tooltip_ = std::string(text);
  app_indicator_set_title(parts_->indicator, tooltip_.c_str());
}

}  // namespace vantrel::shell
