#include "shell/run.hpp"

#include <glib-unix.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

// AddressSanitizer builds (GCC names them one way, clang the other).
#if defined(__SANITIZE_ADDRESS__)
#define VANTREL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTREL_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(VANTREL_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/child_environment.hpp"
#include "shell/exit_rule.hpp"
#include "shell/session_end.hpp"
#include "shell/session_manager.hpp"
#include "shell/single_instance.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {
namespace {

// The end signals arrive through the main loop. Before the shell exists a
// signal is remembered and acted on once it does.
struct SignalQuit {
  DesktopShell* shell = nullptr;
  bool pending = false;
};

gboolean on_end_signal(gpointer data) {
  auto* quit = static_cast<SignalQuit*>(data);
  if (quit->shell != nullptr) {
    quit->shell->quit();
  } else {
    quit->pending = true;
  }
  return G_SOURCE_CONTINUE;  // later signals are taken (and ignored) here too
}

void print_line(const std::string& text) {
  const std::string line = text + "\n";
  std::fputs(line.c_str(), stderr);
}

[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(VANTREL_ADDRESS_SANITIZER)
  // _exit skips the sanitizer's own check at exit; what is still held here
  // (the assembly, the state, the workers' stacks) is reachable and is not
  // reported. Does nothing when leak detection is off.
  __lsan_do_leak_check();
#endif
  // Not exit(): the connect lock stays held and no destructor waits for
  // worker tasks or tears the toolkit down after the proxy was given back.
  ::_exit(code);
}

// The session bus, or null without one (the tray has asked for it already).
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return bus;
}

// The final exit, run once: after the main loop, or from inside the display
// connection's loss, whichever comes first. A second comer (the display
// lost on another thread meanwhile) waits for the first to end the process.
class ProcessEnd {
 public:
  ProcessEnd(DesktopShell& shell, AppState& state) : shell_(shell), state_(state) {}

  // The main loop has ended.
  [[noreturn]] void after_loop(int code, SessionManagerClient* session) {
    begin();
    auto held = final_exit(state_);
    if (session != nullptr) session->confirm_end();
    end_process(code);
  }

  // The display is gone: the loop cannot go on, nor may anything wait for
  // the main thread. Safe from inside Xlib's I/O error handling: nothing
  // here touches the display; the settings backend writes over the session
  // bus or to its file, through a context of its own.
  [[noreturn]] void display_lost() {
    begin();
    shell_.gate().set_quitting();
    shell_.port().close();  // a worker waiting for the main thread gives up
    auto held = final_exit(state_);
    end_process(1);
  }

 private:
  void begin() {
    if (!begun_.exchange(true)) return;
    for (;;) ::pause();  // the first caller ends the process
  }

  DesktopShell& shell_;
  AppState& state_;
  std::atomic<bool> begun_{false};
};

}  // namespace

bool has_selftest_switch(std::span<const std::string_view> args) {
  return std::ranges::find(args, kSelftestSwitch) != args.end();
}

std::optional<std::string_view> preferred_gdk_backends(std::string_view x_display) {
  if (x_display.empty()) return std::nullopt;
  return "x11,*";
}

int run(std::span<const std::string_view> args, const RunOptions& options) {
  if (has_selftest_switch(args)) return options.update_selftest ? options.update_selftest() : 0;

  // The guard comes before any window, tray or data file. Without it the
  // program does not run: a second full instance beside a running one would
  // share its data folder and snapshot files.
  auto folder = private_runtime_folder(options.runtime_dir, options.app_id);
  if (!folder) {
    print_line(format_text(texts::kInstanceGuardFailed, folder.error().message));
    return 1;
  }
  const std::filesystem::path runtime_folder = *folder;
  auto claim = claim_instance(runtime_folder);
  if (!claim) {
    print_line(format_text(texts::kInstanceGuardFailed, claim.error().message));
    return 1;
  }
  if (claim->handed_over()) return 0;
  std::unique_ptr<InstanceServer> instance = std::move(claim->server);
  // The data folder's lock comes next, before any window or data file. Its
  // holder runs under another runtime folder, whose socket this start cannot
  // reach: it is refused as the guard refuses, never counted as handed over.
  std::unique_ptr<DataFolderLock> data_lock;
  if (options.choose_data_dir) {
    if (auto data_dir = options.choose_data_dir()) {
      auto locked = lock_data_folder(*data_dir);
      if (!locked) {
        print_line(format_text(texts::kInstanceGuardFailed, locked.error().message));
        return 1;
      }
      data_lock = std::move(*locked);
    }
  }

  if (const auto backends = preferred_gdk_backends(options.x_display)) {
    gdk_set_allowed_backends(std::string(*backends).c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    print_line("cannot open the display");
    return 1;
  }
  // The WebKit processes open their display through GDK as well, from the
  // environment they inherit: on X they would otherwise take a Wayland
  // display named beside it, while their pages are shown on X. Set before
  // any thread of ours; a backend the user chose stays, and a browser opened
  // for a link does not get ours.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) set_for_own_processes("GDK_BACKEND", "x11");

  auto* signal_quit = new SignalQuit;  // lives until the process ends
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(signal_number, on_end_signal, signal_quit);
  }

  Assembly assembly = options.assemble();
  DesktopShell& shell = *assembly.shell;
  signal_quit->shell = &shell;

  shell.create_configured_windows();
  auto state = app_setup(assembly.setup, shell, assembly.register_state);
  if (!state) {
    print_line(format_text(texts::kSetupFailed, state.error().message));
    end_process(1);
  }

  g_unix_fd_add(
      instance->fd(), G_IO_IN,
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<InstanceServer*, DesktopShell*>*>(data);
        if (pair->first->serve_one()) pair->second->show_main_window();
        return G_SOURCE_CONTINUE;
      },
      new std::pair<InstanceServer*, DesktopShell*>(instance.get(), &shell));

  // The ends of the desktop session: each takes the final exit.
  auto* process_end = new ProcessEnd(shell, **state);  // lives until the process ends
  on_display_lost(gdk_display_get_default(), [process_end] { process_end->display_lost(); });
  GDBusConnection* bus = session_bus();
  on_session_bus_closed(bus, [&shell] { shell.quit(); });
  auto session = SessionManagerClient::start(bus, options.app_id, options.startup_id,
                                             [&shell] { shell.quit(); });
  if (bus != nullptr) g_object_unref(bus);

  if (signal_quit->pending) shell.quit();
  const int code = shell.run_loop();
  process_end->after_loop(code, session.get());
}

}  // namespace vantrel::shell
