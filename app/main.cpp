// Entry of the Vantrel executable: the web runtime check, then the run.
#include <stdlib.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "linux_program.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "shell/child_environment.hpp"
#include "shell/runtime_check.hpp"

int main(int argc, char** argv) {
  using namespace vantrel;
  // The web processes that WebKit starts for us inherit these. They
  // allocate on the system allocator rather than on WebKit's own, whose
  // scavenger thread keeps working for as long as anything allocates: with
  // the page polling every second it never rested, about half the web
  // process's CPU once the window is idle. The views load only our own page,
  // so the hardening of WebKit's allocator buys little there. (This process
  // set its WebKit allocator up before main and keeps it.) Set before any
  // thread starts; a value the user gave stays, and the browser opened for a
  // link gets neither.
  shell::set_for_own_processes("Malloc", "1");
  // The script engine's compilers are off: the page is small and mostly
  // waits, and compiling its poll as it grew hot took more than it saved.
  // With them the web process grew about 2.5 MB over the first half hour of
  // polling and kept growing after it (each tier's code and profiles, kept
  // by the system allocator), and used 0.2 % of a core more in the first
  // minute; the interpreter paints the ready view and the dialogs as fast.
  shell::set_for_own_processes("JSC_useJIT", "false");
  // The session manager's id for this start is ours alone: a program we
  // start must not register with it. Taken before any thread starts.
  const char* autostart_id = std::getenv("DESKTOP_AUTOSTART_ID");
  const std::string startup_id = autostart_id != nullptr ? autostart_id : "";
  ::unsetenv("DESKTOP_AUTOSTART_ID");
  const std::string variable(shell::kSimulateNoRuntimeVariable);
  if (shell::runtime_counts_as_missing(std::getenv(variable.c_str()))) {
    shell::warn_missing_runtime();
    return 0;
  }
  // The desktop proxy is written from worker threads: the settings backend
  // takes outside changes in only between our own operations.
  adopt_default_settings_backend();

  std::vector<std::string_view> args(argv, argv + argc);
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  const char* x_display = std::getenv("DISPLAY");
  return shell::run(args, shell::RunOptions{
                              .app_id = "com.quorv.vantrel",
                              .runtime_dir = runtime_dir != nullptr ? runtime_dir : "",
                              .choose_data_dir = app::choose_data_dir,
                              .x_display = x_display != nullptr ? x_display : "",
                              .startup_id = startup_id,
                              .update_selftest = app::run_update_selftest_hook,
                              .assemble = app::assemble_linux,
                          });
}
