// A window with our web view, opened and closed 8 times in one process (run
// it under an X display, e.g. xvfb-run):
// - time from creating the view to the first answered bridge call (median);
// - time from destroying the window until its WebKit processes are gone;
// - this process's private memory (Private_Dirty of /proc/self/smaps_rollup)
//   before the first view, with a view, and after the last one was closed.
// Targets: first answer under 0.8 s; no WebKit process left after a close;
// private memory after a close does not grow from one cycle to the next (the
// first view's one-time set-up of GTK and WebKit in this process stays).
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/bench_common.hpp"
#include "shell/web/web_view_internal.hpp"

namespace {

using namespace vantrel;
using Steady = std::chrono::steady_clock;

void spin_until(const std::function<bool()>& done) {
  const guint ticker = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
}

long private_dirty_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Private_Dirty:") {
      in >> value;
      return value;
    }
  }
  return -1;
}

int webkit_children() {
  return static_cast<int>(bench::child_processes(getpid(), "WebKit").size());
}

using bench::median;
using bench::ms_since;

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  constexpr int kRuns = 8;
  const shell::CommandInvoker echo = [](std::string_view, std::string_view, std::string_view,
                                        commands::AnswerSink sink) {
    sink({.ok = true, .body = "1"});
    return true;
  };
  const long before_kib = private_dirty_kib();
  long open_kib = 0;
  int open_children = 0;
  std::vector<double> first_answer;
  std::vector<double> processes_gone;
  std::vector<long> after_each;
  shell::MainThreadPort port;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Steady::now();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 680);
    shell::WebViewSetup setup;
    setup.port = &port;
    setup.window_label = "main";
    GtkWidget* view = shell::create_web_view(echo, setup);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    bool answered = false;
    // Retried until the page is ours and its bridge answers.
    while (!answered) {
      bool done = false;
      webkit_web_view_call_async_javascript_function(
          WEBKIT_WEB_VIEW(view),
          "if (!location.href.startsWith('vantrel:')) return false;"
          "const r = await fetch('/bridge', {method: 'POST', body: '{\"cmd\":\"echo\"}'});"
          "return JSON.parse(await r.text()).ok === true;",
          -1, nullptr, nullptr, nullptr, nullptr,
          +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<std::pair<bool*, bool*>*>(data);
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value != nullptr) {
              *out->second = jsc_value_to_boolean(value);
              g_object_unref(value);
            }
            *out->first = true;
            delete out;
          },
          new std::pair<bool*, bool*>(&done, &answered));
      spin_until([&] { return done; });
    }
    first_answer.push_back(ms_since(start));
    if (run == kRuns - 1) {
      open_kib = private_dirty_kib();
      open_children = webkit_children();
    }
    const auto close = Steady::now();
    gtk_widget_destroy(window);
    spin_until([] { return webkit_children() == 0; });
    processes_gone.push_back(ms_since(close));
    after_each.push_back(private_dirty_kib());
  }
  // Let idle clean-ups of GLib and WebKit run before the last reading.
  for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) {
    g_main_context_iteration(nullptr, FALSE);
  }
  std::printf("first answered bridge call: median %.0f ms (first run %.0f ms), %d runs\n",
              median(first_answer), first_answer.front(), kRuns);
  std::printf("WebKit processes with a view: %d; after close: %d (gone after median %.0f ms)\n",
              open_children, webkit_children(), median(processes_gone));
  std::printf("private memory: before %ld KiB, with a view %ld KiB, after close %ld KiB\n",
              before_kib, open_kib, private_dirty_kib());
  std::printf("private memory after each close (KiB):");
  for (long kib : after_each) std::printf(" %ld", kib);
  std::printf("\n");
  return 0;
}
