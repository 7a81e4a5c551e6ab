// The memory a bridge call costs when a window polls for hours: one view on
// a bare page of its own makes many calls, one after the other, each
// answered at once with a status-sized answer; this process's and the web
// process's anonymous memory are read after each batch (run it under an X
// display, e.g. xvfb-run):
//
//   build/ci/bench/shell_web/shell_web_bridge_call_memory [--batches 8] [--calls 20000]
//       [--pause-ms 0]
//
// --pause-ms waits between calls, for the collectors' behaviour at a slow
// rate (the page polls twice a second).
//
// A day of a window polling once a second is about 170,000 calls (two a
// tick), so a growth of a few bytes a call is a few hundred kilobytes a day.
// Target: no growth from batch to batch beyond the collectors' swing in
// either process.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "common/bench_common.hpp"
#include "shell/web/assets.hpp"
#include "shell/web/web_view_internal.hpp"

namespace {

using namespace vantrel;

void spin_until(const std::function<bool()>& done) {
  const guint ticker = g_timeout_add(
      5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
}

long anonymous_kib(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "Anonymous:") {
      in >> value;
      return value;
    }
  }
  return -1;
}

std::string web_process_pid() {
  const auto found = bench::child_processes(getpid(), "WebKitWebProces");
  return found.empty() ? std::string() : std::to_string(found.front());
}

constexpr char kPage[] =
    "<!doctype html><html><head><meta charset=\"utf-8\"><meta "
    "http-equiv=\"Content-Security-Policy\" content=\"default-src 'self'; connect-src "
    "vantrel://localhost/bridge\"></head><body>bridge calls</body></html>";

// Runs `calls` calls in the page, as the page's client module makes them.
bool run_calls(WebKitWebView* view, int calls, int pause_ms) {
  const std::string script =
      "for (let i = 0; i < " + std::to_string(calls) +
      "; i++) {"
      "  if (" + std::to_string(pause_ms) + " > 0) await new Promise((go) => setTimeout(go, " +
      std::to_string(pause_ms) + "));"
      "  const r = await fetch('/bridge', {method: 'POST', cache: 'no-store',"
      "      body: JSON.stringify({cmd: 'conn_status', args: {}})});"
      "  JSON.parse(await r.text());"
      "}"
      "return true;";
  bool done = false;
  bool ok = false;
  struct Out {
    bool* done;
    bool* ok;
  };
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          *out->ok = true;
          g_object_unref(value);
        } else {
          std::fprintf(stderr, "calls failed: %s\n", error->message);
          g_error_free(error);
        }
        *out->done = true;
        delete out;
      },
      new Out{&done, &ok});
  spin_until([&] { return done; });
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  int batches = 8;
  int calls = 20000;
  int pause_ms = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--batches") batches = std::atoi(argv[i + 1]);
    if (flag == "--calls") calls = std::atoi(argv[i + 1]);
    if (flag == "--pause-ms") pause_ms = std::atoi(argv[i + 1]);
  }
  static const shell::Asset kAssets[] = {
      {"/index.html", {reinterpret_cast<const unsigned char*>(kPage), sizeof kPage - 1}}};
  static const shell::AssetTable kTable{kAssets};
  const std::string status =
      R"({"state":"Idle","node_id":null,"node_name":null,"socks_port":10818,)"
      R"("http_port":10819,"uptime_secs":0,"error":null})";
  const shell::CommandInvoker answer = [&](std::string_view, std::string_view, std::string_view,
                                           commands::AnswerSink sink) {
    sink({.ok = true, .body = status});
    return true;
  };
  shell::MainThreadPort port;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  shell::WebViewSetup setup;
  setup.port = &port;
  setup.window_label = "main";
  setup.assets = &kTable;
  GtkWidget* view = shell::create_web_view(answer, setup);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  spin_until([&] { return !webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)); });
  if (!run_calls(WEBKIT_WEB_VIEW(view), 1, 0)) return 1;
  const std::string web = web_process_pid();
  const std::string self = std::to_string(getpid());
  std::printf("%d batches of %d calls; anonymous memory in MB\n", batches, calls);
  std::printf("batch  program  web process\n");
  const auto report = [&](int batch) {
    std::printf("%5d  %7.1f  %11.1f\n", batch, static_cast<double>(anonymous_kib(self)) / 1024.0,
                static_cast<double>(anonymous_kib(web)) / 1024.0);
    std::fflush(stdout);
  };
  report(0);
  for (int batch = 1; batch <= batches; ++batch) {
    if (!run_calls(WEBKIT_WEB_VIEW(view), calls, pause_ms)) return 1;
    report(batch);
  }
  gtk_widget_destroy(window);
  return 0;
}
