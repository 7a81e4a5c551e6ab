#pragma once
// The application configuration, fixed when the program is built: who the
// program is, the one configured window (`main`) and the engine it runs. No
// configuration file is read at run time; the shell builds the main window
// from `app_config().main_window` at start-up and again every time it
// rebuilds that window after close-to-tray. The tray tip window (`tip`) is
// not configured here: the shell builds it in code.
//
// Everything here is a compile-time constant; `app_config()` may be called
// from any thread.

#include <cstdint>
#include <string_view>

#include "util/version.hpp"

namespace vantrel::shell {

struct Rgba {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
};

// A window's settings. Sizes are inner sizes in logical pixels (GTK's
// application pixels; GTK applies the display scale itself).
struct WindowConfig {
  std::string_view label;
  // The page under the front-end's origin, without a leading "/".
  std::string_view page;
  std::string_view title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // No maximum inner size.
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  // Centred on the monitor when created; no explicit position.
  bool center = true;
  // Shown and focused when created.
  bool visible = true;
  bool focus = true;
  // The system's normal frame and title bar; its close button raises the
  // close request that the shell turns into close-to-tray.
  bool decorations = true;
  bool skip_taskbar = false;
  bool always_on_top = false;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool zoom_hotkeys = false;
  // The same colour as the entry page's background and splash, so the window
  // shows one colour from its creation until the page has drawn.
  Rgba background;
  // The webview keeps a persistent profile, so the page's local storage
  // survives a restart.
  bool persistent_profile = true;
  // Extra browser command-line arguments for the main window's webview, kept
  // as configured. WebKitGTK takes no browser command line, so the web view
  // does not use them; what they switch off (background networking,
  // component updates, crash reports, sync, first-run checks) WebKitGTK does
  // not do in the first place.
  std::string_view browser_args;
  bool create_at_startup = true;
};

// The proxy engine, started by the back-end as a sidecar beside our
// executable. The page's permissions grant nothing that could run it.
struct EngineDeclaration {
  // As declared in the bundle configuration.
  std::string_view sidecar;
  // The program name it is started as.
  std::string_view program_name;
};

struct AppConfig {
  std::string_view product_name;
  // The one version constant (also `app_version` and the update check).
  std::string_view version;
  // Names the program to the system: the per-user data folder and the
  // single-instance guard.
  std::string_view identifier;
  std::string_view company;
  WindowConfig main_window;
  EngineDeclaration engine;
};

inline constexpr AppConfig kAppConfig{
    .product_name = "Vantrel",
    .version = kAppVersion,
    .identifier = "com.quorv.vantrel",
    .company = "quorv",
    .main_window =
        {
            .label = "main",
            .page = "index.html",
            .title = "Vantrel",
            .width = 900,
            .height = 680,
            .min_width = 720,
            .min_height = 520,
            .background = {.red = 0xf5, .green = 0xf6, .blue = 0xf4, .alpha = 255},
            .browser_args = "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,"
                            "OptimizationHints,Translate,MediaRouter,AutofillServerCommunication,"
                            "BackForwardCache --disable-background-networking "
                            "--disable-component-update --disable-breakpad --disable-sync "
                            "--no-first-run --no-default-browser-check "
                            "--js-flags=--max-old-space-size=96",
        },
    .engine = {.sidecar = "binaries/xray-core", .program_name = "xray-core"},
};

// The configuration above; the shell reads it for every (re)built window.
constexpr const AppConfig& app_config() { return kAppConfig; }

}  // namespace vantrel::shell
