#pragma once
// The web view of a Vantrel window: the embedded front-end served from our
// own URI scheme, the bridge to the command dispatcher and the locks that
// keep the page on our origin. This is the shell's one entry point into the
// web half; it builds no window (the caller packs the widget into one).

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "shell/main_thread.hpp"
#include "shell/web/origin.hpp"
#include "util/result.hpp"

namespace vantrel::commands {
class Dispatcher;
}

namespace vantrel::shell {

struct AssetTable;

// Opens an address with the desktop's handler for its scheme. Called on the
// main thread, only with http/https addresses the gate has accepted. Tests
// pass a recording fake so that no browser opens.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// The desktop's default handler (g_app_info_launch_default_for_uri): no shell
// and no command line is involved.
Result<void> open_url_with_desktop(const std::string& url);

// Developer tools (the inspector) are on in debug builds only.
#ifdef NDEBUG
inline constexpr bool kDeveloperToolsByDefault = false;
#else
inline constexpr bool kDeveloperToolsByDefault = true;
#endif

struct WebViewSetup {
  // Required: the main thread's port (the shell's), through which answers
  // and releases from other threads reach the main loop; it must outlive
  // the view. Once it is closed (the main loop has ended) answers from
  // other threads are dropped, never delivered on their own thread.
  MainThreadPort* port = nullptr;
  // The calling window's label, handed to every command ("main" or "tip").
  std::string window_label;
  // The page to load under the origin, e.g. "index.html".
  std::string page = "index.html";
  // The page's query without "?", e.g. "tip=1"; empty for none.
  std::string query;
  // Where the view's web data (local storage) lives. Empty gives an
  // ephemeral profile that keeps nothing after the view is gone.
  std::filesystem::path data_dir;
  // Used for `plugin:opener|open_url`; empty means open_url_with_desktop.
  UrlOpener opener;
  // Null means the front-end embedded in the program; another table must
  // outlive the view.
  const AssetTable* assets = nullptr;
  // Drawn until the page has painted (the page's own background colour).
  Rgba background = app_config().main_window.background;
  bool developer_tools = kDeveloperToolsByDefault;
};

// Builds a WebKitWebView (returned floating, like any new GtkWidget) that
// loads `vantrel://localhost/<page>[?<query>]`, or null without
// `setup.port`. Main thread only.
//
// - The view owns a web context of its own, and with it its web and network
//   processes: destroying the view ends them, so a closed window leaves no
//   WebKit process of ours behind.
// - The page talks to the back-end only through POSTs to
//   `vantrel://localhost/bridge` (see docs/commands.md), each answered on
//   its own request. Synchronous commands run on the main loop; answers of
//   tasks arrive on runtime workers and are posted back to the main loop
//   through `setup.port`. An answer for a view destroyed meanwhile, or
//   arriving after the main loop ended, never reaches the page. Calls while
//   the view shows a page outside our origin are refused.
// - `plugin:` names never reach the dispatcher: `plugin:opener|open_url` with
//   an http/https address goes to the opener, every other one is refused.
// - Navigation and new windows are refused unless they stay on our origin.
//
// `dispatcher` must outlive the view (the bridge holds a reference).
GtkWidget* create_app_web_view(commands::Dispatcher& dispatcher, const WebViewSetup& setup);

}  // namespace vantrel::shell
