#pragma once
// The program's run: the self-test switch, the single-instance hand-over,
// the desktop application with its setup hook and main loop, and the final
// exit (engine ended, the user's proxy given back).
//
// The desktop's end signals (SIGTERM, SIGINT, SIGHUP), the session
// manager's end of session and a closed session bus take the same way out
// as the tray's quit item; a second signal during the final exit is taken
// by the main loop's handler, which no longer runs, so it cannot cut the
// exit short. A lost display runs the same final exit at once, from inside
// the display's loss, and ends the process with code 1.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/app_setup.hpp"
#include "shell/desktop_shell.hpp"

namespace vantrel::shell {

inline constexpr std::string_view kSelftestSwitch = "--update-selftest";

// Whether one argument, the program path included, is exactly the switch.
bool has_selftest_switch(std::span<const std::string_view> args);

// The GTK backends the program allows, given the X display it is handed
// ($DISPLAY): with one, X11 first, then any other ("x11,*"). On a Wayland
// session that display is XWayland's, and only there does GTK 3 honour the
// tip's placement and keep-above. Without one, nothing (GTK's own choice:
// on Wayland the tip still opens, where the compositor puts it).
std::optional<std::string_view> preferred_gdk_backends(std::string_view x_display);

// What the program is made of; built by `assemble` after the instance check
// and after GTK is up, on the main thread.
struct Assembly {
  std::unique_ptr<DesktopShell> shell;
  SetupServices setup;
  std::function<void(std::shared_ptr<AppState>)> register_state;
  // Whatever else must live as long as the program (runtime, dispatcher).
  std::shared_ptr<void> keep_alive;
};

struct RunOptions {
  // Keys the single-instance guard.
  std::string app_id;
  // The private runtime folder's parent ($XDG_RUNTIME_DIR); may be empty.
  std::string runtime_dir;
  // The data folder, as the setup chooses it; locked before any window. A
  // folder that cannot be had is left to the setup's own failure.
  std::function<Result<std::filesystem::path>()> choose_data_dir;
  // The X display ($DISPLAY); may be empty.
  std::string x_display;
  // The id the session manager started the program with
  // ($DESKTOP_AUTOSTART_ID); may be empty.
  std::string startup_id;
  // The update's self-test; its result is the exit code.
  std::function<int()> update_selftest;
  std::function<Assembly()> assemble;
};

// Returns the exit code in self-test mode, after a hand-over to the running
// instance (0), and when the single-instance guard cannot be had (1, with
// texts::kInstanceGuardFailed on standard error: no runtime folder of ours,
// the lock cannot be taken, or its holder never answers; or another instance
// holds the data folder's lock, whose holder cannot be asked for its window
// from here); otherwise ends the process itself after the final exit.
int run(std::span<const std::string_view> args, const RunOptions& options);

}  // namespace vantrel::shell
