// Start to window interactive: from a fresh process to the first answered
// bridge call of the main window's page (GTK up, the dispatcher and the
// shell built, the configured main window with its web view shown, the page
// loaded, then `app_version` called from the page and answered). Each run is
// a forked child of its own. Target: under 0.8 s.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" build/ci/bench/shell/shell_first_answer [runs]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/bench_common.hpp"
#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/web/web_view.hpp"
#include "state/app_state.hpp"

namespace {

using namespace vantrel;

struct Probe {
  GMainLoop* loop = nullptr;
  bool answered = false;
};

void on_answer(GObject* view, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  probe->answered = value != nullptr && error == nullptr;
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  g_main_loop_quit(probe->loop);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(
      view,
      "const r = await fetch('/bridge', {method: 'POST',"
      " body: JSON.stringify({cmd: 'app_version', args: {}})});"
      "return await r.text();",
      -1, nullptr, nullptr, nullptr, nullptr, on_answer, data);
}

void start_to_first_answer() {
  if (!gtk_init_check(nullptr, nullptr)) std::exit(3);
  // Everything is left to the process's end: the run is over with the answer.
  auto* runtime = new Runtime(std::make_shared<SystemClock>());
  auto* probe_owner = new Probe{.loop = g_main_loop_new(nullptr, FALSE)};
  Probe& probe = *probe_owner;
  auto* dispatcher_slot = new std::unique_ptr<commands::Dispatcher>();
  auto& dispatcher = *dispatcher_slot;
  shell::DesktopShell* desktop_slot = nullptr;
  const auto& window = shell::app_config().main_window;
  auto* desktop_owner = new shell::DesktopShell(shell::ShellConfig{
      .windows = {shell::WindowSpec{.label = std::string(window.label),
                                    .title = std::string(window.title),
                                    .page = std::string(window.page),
                                    .width = window.width,
                                    .height = window.height}},
      .content = [&](const shell::ContentRequest& request) -> Result<GtkWidget*> {
        shell::WebViewSetup setup;
        setup.port = &desktop_slot->port();
        setup.window_label = std::string(request.window_label);
        setup.page = std::string(request.page);
        GtkWidget* view = shell::create_app_web_view(*dispatcher, setup);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &probe);
        return view;
      },
  });
  desktop_slot = desktop_owner;
  shell::DesktopShell& desktop = *desktop_owner;
  dispatcher = std::make_unique<commands::Dispatcher>(
      commands::CommandServices{.runtime = runtime, .app = &desktop}, commands::command_table());
  dispatcher->register_state(std::make_shared<AppState>());
  desktop.create_configured_windows();
  g_main_loop_run(probe.loop);
  if (!probe.answered) std::exit(4);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(bench::run_in_child(start_to_first_answer).ms);
  std::ranges::sort(ms);
  std::printf(
      "start to first answered bridge call: median %.0f ms, min %.0f, max %.0f (%d runs)"
      "  [target < 800 ms]\n",
      ms[ms.size() / 2], ms.front(), ms.back(), runs);
  return 0;
}
