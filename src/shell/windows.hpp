#pragma once
// The two kinds of window of the desktop shell, as GTK windows: the main
// window, built from its configuration, and the borderless tray tip.
// What fills a window (the web view, or a stand-in in tests) comes from a
// content factory. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/tip_geometry.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kTipWindowLabel = "tip";
inline constexpr std::string_view kTipPage = "index.html?tip=1";

// One configured window.
struct WindowSpec {
  std::string label{kMainWindowLabel};
  std::string title = "Vantrel";
  // The page of the embedded front-end ("index.html").
  std::string page = "index.html";
  int width = 1080;
  int height = 720;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool center = true;
};

// What a window shows. The widget is floating (the window takes it).
struct ContentRequest {
  std::string_view window_label;
  std::string_view page;
};
using ContentFactory = std::function<Result<GtkWidget*>(const ContentRequest&)>;

// A new main window with its page, built hidden (realized, at its size, not
// mapped), or the reason it could not be built. The caller shows it once its
// page has laid out its first view: a web view draws only in a mapped
// window, and one mapped earlier shows a bare background while its web
// process starts and its page loads.
Result<GtkWindow*> build_main_window(const WindowSpec& spec, const ContentFactory& content);

// Gives the window the embedded 48 x 48 icon; failures are dropped.
void set_window_icon(GtkWindow* window);

// A new, hidden tip window with its page: texts::kTipTitle, 300 x 80, not
// resizable, no frame, always on top, not focused, not in the task bar,
// white background.
Result<GtkWindow*> build_tip_window(const ContentFactory& content);

// The primary monitor's work area in physical pixels, when there is one.
std::optional<WorkArea> primary_work_area(GdkDisplay* display);

// Places the tip by the geometry (physical pixels, turned into the
// logical pixels GTK takes).
void place_tip_window(GtkWindow* tip, const TipGeometry& geometry, double scale);

}  // namespace vantrel::shell
