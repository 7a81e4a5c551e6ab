// Entry of the Vantrel executable: the web runtime check, then the run.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "linux_program.hpp"
#include "shell/runtime_check.hpp"

int main(int argc, char** argv) {
  using namespace vantrel;
  const std::string variable(shell::kSimulateNoRuntimeVariable);
  if (shell::runtime_counts_as_missing(std::getenv(variable.c_str()))) {
    shell::warn_missing_runtime();
    return 0;
  }
  // The desktop proxy is written from worker threads. GLib's keyfile
  // settings backend reloads its file on change notifications in the main
  // context it was made in; a reload arriving after a later write of ours
  // puts an older file back in memory and the next write loses keys. Made in
  // a context of its own that never runs, it keeps what we wrote. (dconf,
  // the usual desktop backend, does not reload this way; nothing changes
  // for it.)
  GMainContext* settings_context = g_main_context_new();
  g_main_context_push_thread_default(settings_context);
  g_object_unref(g_settings_backend_get_default());
  g_main_context_pop_thread_default(settings_context);

  std::vector<std::string_view> args(argv, argv + argc);
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  return shell::run(args, shell::RunOptions{
                              .app_id = "com.quorv.vantrel",
                              .runtime_dir = runtime_dir != nullptr ? runtime_dir : "",
                              .update_selftest = app::run_update_selftest_hook,
                              .assemble = app::assemble_linux,
                          });
}
