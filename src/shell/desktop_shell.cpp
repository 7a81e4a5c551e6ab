#include "shell/desktop_shell.hpp"

#include <cstdio>
#include <string>

#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {

// One tip window with its close timer; the timer dies with the window.
struct DesktopShell::TipState {
  DesktopShell* shell = nullptr;
  GtkWindow* window = nullptr;
  guint close_timer = 0;
};

namespace {

void print_error(std::string_view pattern, const std::string& detail) {
  const std::string line = format_text(pattern, detail) + "\n";
  std::fputs(line.c_str(), stderr);
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<DesktopShell*>(data)->close_main_window();
  return TRUE;  // the close itself is refused; the window was destroyed instead
}

}  // namespace

DesktopShell::DesktopShell(ShellConfig config)
    : config_(std::move(config)), loop_(g_main_loop_new(nullptr, FALSE)) {}

DesktopShell::~DesktopShell() {
  close_tip();
  g_clear_handle_id(&main_show_timer_, g_source_remove);
  if (main_ != nullptr) gtk_widget_destroy(GTK_WIDGET(main_));
  g_main_loop_unref(loop_);
}

GtkWindow* DesktopShell::tip_window() const { return tip_ != nullptr ? tip_->window : nullptr; }

void DesktopShell::adopt_main_window(GtkWindow* window) {
  main_ = window;
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* shell = static_cast<DesktopShell*>(data);
                     if (GTK_WIDGET(shell->main_) == widget) shell->main_ = nullptr;
                     if (shell->main_ == nullptr) {
                       g_clear_handle_id(&shell->main_show_timer_, g_source_remove);
                     }
                   }),
                   this);
  // Built hidden: shown when its page reports (main_ready), or at the bound.
  g_clear_handle_id(&main_show_timer_, g_source_remove);
  main_show_timer_ = g_timeout_add(
      config_.main_show_after_ms,
      +[](gpointer data) -> gboolean {
        auto* shell = static_cast<DesktopShell*>(data);
        shell->main_show_timer_ = 0;
        shell->reveal_main_window();
        return G_SOURCE_REMOVE;
      },
      this);
}

void DesktopShell::reveal_main_window() {
  g_clear_handle_id(&main_show_timer_, g_source_remove);
  if (main_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(main_))) return;
  gtk_window_present(main_);  // mapped and focused, as a new window is
}

void DesktopShell::create_configured_windows() {
  if (config_.windows.empty() || main_ != nullptr) return;
  auto window = build_main_window(config_.windows.front(), config_.content);
  if (!window) {
    print_error(texts::kMainRebuildFailed, window.error().message);
    return;
  }
  adopt_main_window(*window);
}

Result<void> DesktopShell::build_tray() {
  auto tray =
      Tray::build(TrayHandlers{.show = [this] { show_main_window(); }, .quit = [this] { quit(); }});
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  return {};
}

void DesktopShell::install_main_window_hooks() {
  if (main_ == nullptr) return;
  set_window_icon(main_);
  // The handler belongs to this one window, so show_main_window() installs the hooks again after
  // each rebuild.
  g_signal_connect(main_, "delete-event", G_CALLBACK(on_main_delete), this);
}

void DesktopShell::show_main_window() {
  if (main_ != nullptr) {
    // Still waiting for its page: it is presented when the page reports.
    if (!gtk_widget_get_visible(GTK_WIDGET(main_))) return;
    gtk_window_present(main_);  // shows, restores and focuses
    return;
  }
  if (config_.windows.empty()) return;
  auto window = build_main_window(config_.windows.front(), config_.content);
  if (!window) {
    print_error(texts::kMainRebuildFailed, window.error().message);
    return;
  }
  adopt_main_window(*window);
  install_main_window_hooks();
}

void DesktopShell::close_main_window() {
  if (main_ != nullptr) {
    GtkWindow* window = main_;
    // Cleared before the destroy, so code that runs during it already sees that there is no main
    // window.
    main_ = nullptr;
    gtk_widget_destroy(GTK_WIDGET(window));  // the window and its web view go
  }
  if (tray_) tray_->set_tooltip(texts::kTrayBackgroundTooltip);
  // An earlier tip goes first, so repeated closes leave at most one tip with fresh timers.
  close_tip();
  open_tip();
}

void DesktopShell::close_tip() {
  if (tip_ != nullptr) gtk_widget_destroy(GTK_WIDGET(tip_->window));  // clears tip_
}

void DesktopShell::open_tip() {
  auto window = build_tip_window(config_.content);
  if (!window) {
    print_error(texts::kTipBuildFailed, window.error().message);
    return;
  }
  auto* tip = new TipState{.shell = this, .window = *window};
  tip_ = tip;
  if (const auto area = primary_work_area(gtk_widget_get_display(GTK_WIDGET(*window)))) {
    if (const auto geometry = tip_geometry(area)) place_tip_window(*window, *geometry, area->scale);
  }
  // Shown only once its page has painted (tip_ready): a tip shown before
  // that is a blank white box for as long as its web process takes to start.
  restart_tip_close_timer(*tip);
  g_signal_connect(*window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    auto* state = static_cast<TipState*>(data);
    if (state->close_timer != 0) g_source_remove(state->close_timer);
    if (state->shell->tip_ == state) state->shell->tip_ = nullptr;
    delete state;
  }),
                   tip);
}

void DesktopShell::quit() {
  // Marking the gate first also covers a quit before the loop runs, since run_loop() checks the
  // mark and skips the loop.
  gate_.set_quitting();
  (void)request_loop_exit();
}

bool DesktopShell::request_loop_exit() {
  if (!gate_.allow_exit()) return false;
  g_main_loop_quit(loop_);
  return true;
}

int DesktopShell::run_loop() {
  // A quit asked for before the loop ran (a signal during start-up) counts.
  if (!gate_.quitting()) g_main_loop_run(loop_);
  port_.close();
  return 0;
}

Result<void> DesktopShell::update_tray_icon(bool connected) {
  return port_.call(
      [this, connected]() -> Result<void> {
        // Tested inside the callback, when the work runs, and not when the caller asks.
        if (!tray_) return fail(std::string(texts::kTrayNotReady));
        return tray_->set_picture(tray_icon_for(connected));
      },
      Error{std::string(texts::kTrayNotReady)});
}

void DesktopShell::tray_tip_open_main() {
  // The tip's own page is asking: its view goes once the call has returned.
  port_.defer([this] {
    show_main_window();
    close_tip();
  });
}

void DesktopShell::tip_ready() {
  port_.post([this] {
    if (tip_ == nullptr || gtk_widget_get_visible(GTK_WIDGET(tip_->window))) return;
    gtk_widget_show(GTK_WIDGET(tip_->window));
    // Its whole time on screen is readable.
    restart_tip_close_timer(*tip_);
  });
}

void DesktopShell::main_ready() {
  port_.post([this] { reveal_main_window(); });
}

void DesktopShell::restart_tip_close_timer(TipState& tip) {
  if (tip.close_timer != 0) g_source_remove(tip.close_timer);
  tip.close_timer = g_timeout_add(
      config_.tip_close_after_ms,
      +[](gpointer data) -> gboolean {
        auto* state = static_cast<TipState*>(data);
        state->close_timer = 0;
        gtk_widget_destroy(GTK_WIDGET(state->window));
        return G_SOURCE_REMOVE;
      },
      &tip);
}

void DesktopShell::request_exit() {
  port_.post([this] { (void)request_loop_exit(); });
}

}  // namespace vantrel::shell
