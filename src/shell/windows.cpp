#include "shell/windows.hpp"

#include <algorithm>
#include <cmath>

#include "shell/icons.hpp"
#include "texts.hpp"

namespace vantrel::shell {
namespace {

// Runs when the pixbuf is finalised, releasing the copy that g_memdup2 made.
void free_pixels(guchar* pixels, gpointer) { g_free(pixels); }

void paint_white(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #ffffff; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

}  // namespace

void set_window_icon(GtkWindow* window) {
  auto image = decode_icon(IconKind::Window);
  // Widening the first factor keeps the product in size_t. A 48 x 48 icon needs 48 * 48 * 4 = 9216
  // bytes; with fewer, the pixbuf would read past the buffer.
  if (!image || image->pixels.size() != std::size_t{image->width} * image->height * 4) return;
  auto* pixels = static_cast<guchar*>(g_memdup2(image->pixels.data(), image->pixels.size()));
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image->width),
      static_cast<int>(image->height), static_cast<int>(image->width * 4), free_pixels, nullptr);
  if (icon == nullptr) {
    g_free(pixels);
    return;
  }
  gtk_window_set_icon(window, icon);
  // The window holds its own reference, so only the local one is dropped here.
  g_object_unref(icon);
}

Result<GtkWindow*> build_main_window(const WindowSpec& spec, const ContentFactory& content) {
  auto widget = content(ContentRequest{.window_label = spec.label, .page = spec.page});
  if (!widget) return std::unexpected(widget.error());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, spec.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    gtk_widget_set_size_request(window, spec.min_width, spec.min_height);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable ? TRUE : FALSE);
  if (spec.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), *widget);
  gtk_widget_show_all(*widget);
  // Realized, the window has its size and its page lays out at it.
  gtk_widget_realize(window);
  return GTK_WINDOW(window);
}

Result<GtkWindow*> build_tip_window(const ContentFactory& content) {
  auto widget = content(ContentRequest{.window_label = kTipWindowLabel, .page = kTipPage});
  if (!widget) return std::unexpected(widget.error());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* tip = GTK_WINDOW(window);
  gtk_widget_set_name(window, std::string(kTipWindowLabel).c_str());
  gtk_window_set_title(tip, std::string(texts::kTipTitle).c_str());
  gtk_window_set_default_size(tip, static_cast<int>(kTipLogicalWidth),
                              static_cast<int>(kTipLogicalHeight));
  // A window that cannot be resized takes the size of its request.
  gtk_widget_set_size_request(window, static_cast<int>(kTipLogicalWidth),
                              static_cast<int>(kTipLogicalHeight));
  gtk_window_set_resizable(tip, FALSE);
  gtk_window_set_decorated(tip, FALSE);
  gtk_window_set_keep_above(tip, TRUE);
  gtk_window_set_accept_focus(tip, FALSE);
  gtk_window_set_focus_on_map(tip, FALSE);
  gtk_window_set_skip_taskbar_hint(tip, TRUE);
  gtk_window_set_skip_pager_hint(tip, TRUE);
  gtk_window_set_type_hint(tip, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  paint_white(window);
  // The page may ask for more room than the tip has; the tip keeps its size
  // and the page is cut, rather than the window growing.
  GtkWidget* frame = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_EXTERNAL,
                                 GTK_POLICY_EXTERNAL);
  gtk_container_add(GTK_CONTAINER(frame), *widget);
  gtk_container_add(GTK_CONTAINER(window), frame);
  // Showing the frame rather than the window makes the content ready but leaves the tip unmapped.
  gtk_widget_show_all(frame);
  return tip;
}

std::optional<WorkArea> primary_work_area(GdkDisplay* display) {
  if (display == nullptr) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // With scale 2, a logical width of 960 becomes 1920.
  return WorkArea{.scale = static_cast<double>(scale),
                  .x = area.x * scale,
                  .y = area.y * scale,
                  .width = area.width * scale,
                  .height = area.height * scale};
}

void place_tip_window(GtkWindow* tip, const TipGeometry& geometry, double scale) {
  // A zero or negative scale counts as 1, which avoids dividing by zero.
  const double factor = scale > 0 ? scale : 1;
  const auto logical = [factor](double value) {
    return static_cast<int>(std::lround(value / factor));
  };
  // At scale 2, 600 x 160 physical becomes 300 x 80; the floor of 1 is there because GTK rejects a
  // resize to zero.
  const int width = std::max(1, logical(geometry.width));
  const int height = std::max(1, logical(geometry.height));
  // The tip is not resizable, so the request must change too; the resize alone would leave it at
  // its built size.
  gtk_widget_set_size_request(GTK_WIDGET(tip), width, height);
  gtk_window_resize(tip, width, height);
  gtk_window_move(tip, logical(geometry.x), logical(geometry.y));
}

}  // namespace vantrel::shell
