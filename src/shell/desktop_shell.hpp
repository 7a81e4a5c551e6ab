#pragma once
// The desktop application: the main loop, the configured main window with
// its close rule, the tray tip, the tray item and the exit gate. It is the
// command layer's application handle and the connection code's tray switch.
//
// Threads: built, run and driven on the GTK main thread. The AppHandle and
// TrayIconSwitch methods may be called from any thread; they hand their work
// to the main thread (the tray picture switch waits for it).

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "commands/app_handle.hpp"
#include "shell/exit_rule.hpp"
#include "shell/main_thread.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "state/tray_switch.hpp"

namespace vantrel::shell {

struct ShellConfig {
  // The configured windows, in order; the first is the main window. Empty:
  // no main window is ever built.
  std::vector<WindowSpec> windows;
  ContentFactory content;
  // How long the tip stays on screen once its page has painted; a tip whose
  // page never reports is closed unseen after the same time.
  unsigned tip_close_after_ms = 3000;
  // How long a new main window waits, hidden, for its page to report that
  // its first view is laid out (main_ready); after that it is shown anyway,
  // so a page that never reports still gets its window.
  unsigned main_show_after_ms = 2000;
};

class DesktopShell final : public commands::AppHandle, public TrayIconSwitch {
 public:
  explicit DesktopShell(ShellConfig config);
  ~DesktopShell() override;
  DesktopShell(const DesktopShell&) = delete;
  DesktopShell& operator=(const DesktopShell&) = delete;

  // Builds the windows of the configuration (only the main window is
  // configured), before the setup hook runs. A failure is written to
  // standard error and the program goes on without a main window.
  void create_configured_windows();
  // The tray item (a setup step; its failure ends start-up).
  Result<void> build_tray();
  // The main window's icon and close rule; nothing without a main window.
  void install_main_window_hooks();

  // Brings the main window to the front (shown, restored, focused), or
  // builds it again from the configuration. A main window still waiting for
  // its page is left to be shown, focused, when the page reports.
  void show_main_window();
  // The close rule: the main window is destroyed (not hidden), the tray's
  // tooltip becomes the background notice and the tip is shown.
  void close_main_window();

  // The tray's quit item, the update hand-over and the end signals: sets
  // the quit flag, then asks the loop to end.
  void quit();
  // An exit request: let through (the loop ends) only while the quit flag
  // is set; true when it was let through.
  bool request_loop_exit();

  // Runs the main loop until an exit request is let through, then stops
  // serving calls from other threads. Returns the exit code (0).
  int run_loop();

  // commands::AppHandle
  Result<void> update_tray_icon(bool connected) override;
  void tray_tip_open_main() override;
  void tip_ready() override;
  void main_ready() override;
  std::atomic<bool>& quit_flag() override { return gate_.flag(); }
  void request_exit() override;
  // TrayIconSwitch
  Result<void> set_connected(bool connected) override { return update_tray_icon(connected); }

  // Views for the program's own checks and tests.
  GtkWindow* main_window() const { return main_; }
  GtkWindow* tip_window() const;
  Tray* tray() const { return tray_.get(); }
  ExitGate& gate() { return gate_; }
  MainThreadPort& port() { return port_; }

  struct TipState;

 private:
  void adopt_main_window(GtkWindow* window);
  // Shows (presents) a main window that is still hidden, once.
  void reveal_main_window();
  void close_tip();
  void open_tip();
  void restart_tip_close_timer(TipState& tip);

  ShellConfig config_;
  MainThreadPort port_;
  ExitGate gate_;
  GMainLoop* loop_;
  GtkWindow* main_ = nullptr;
  // The bound on the main window's wait for its page; 0 when none runs.
  guint main_show_timer_ = 0;
  TipState* tip_ = nullptr;
  std::unique_ptr<Tray> tray_;
};

}  // namespace vantrel::shell
