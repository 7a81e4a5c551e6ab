#pragma once
// The hand-over to a new version on Linux.
//
// A package is a compressed tar archive of the program folder (the
// executable, the engine and its rule data at the archive's top level),
// unpacked with the system's `tar`. A fixed /bin/sh script, started in a
// session of its own, waits for our process to end, puts the new program in
// place and starts it:
//   - a portable package replaces, entry by entry, the program folder beside
//     `portable.flag` (the folder's `data` and `portable.flag` stay);
//   - an installer package replaces the per-user installation folder
//     `$XDG_DATA_HOME/vantrel` (default ~/.local/share/vantrel) as a whole.
// A package that fails to unpack, or lacks the executable, leaves the old
// program in place, which the script then starts again. Every value reaches
// the script as a positional argument; nothing is pasted into its text.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/updater/update_check.hpp"
#include "core/updater/update_context.hpp"
#include "util/result.hpp"

namespace vantrel {
class Clock;
}

namespace vantrel::updater {

inline constexpr std::string_view kUpdateScriptName = "vantrel-update.sh";
// The executable's name in an installer package and in the installation.
inline constexpr std::string_view kInstalledExecutableName = "vantrel";

// The script's text: fixed, whatever the update.
std::string_view update_script_text();

// Where a package goes and what is started afterwards.
struct InstallPlan {
  PackageKind kind = PackageKind::kInstaller;
  std::filesystem::path target_dir;  // the program folder to update
  std::string executable_name;       // inside target_dir
};

// Portable: the running executable's folder and name. Installer:
// `$XDG_DATA_HOME/vantrel` (absolute XDG_DATA_HOME, else $HOME/.local/share)
// and kInstalledExecutableName; texts::kUpdateNoInstallDir without either.
Result<InstallPlan> install_plan(const UpdateContext& context, PackageKind kind,
                                 const std::filesystem::path& executable);

// The script's arguments after its own path: pid, "portable" or
// "installed", package, target folder, executable name.
std::vector<std::string> update_script_args(int pid, const std::filesystem::path& package,
                                            const InstallPlan& plan);

// Writes the script into the package's folder (0700, replacing an older one)
// and starts `shell` with it detached, with our environment less
// `unset_env`. Errors: the system's text when the script cannot be written,
// texts::kUpdateStartFailed when it cannot start.
Result<void> start_update_script(const std::filesystem::path& package, const InstallPlan& plan,
                                 const std::filesystem::path& shell = "/bin/sh",
                                 const std::vector<std::string>& unset_env = {});

// Body of the plain thread that ends the program after the hand-over: sleeps
// 500 ms on `clock`, sets `quitting` (sequentially consistent), then calls
// `request_exit` (the app handle's exit request).
void delayed_exit(std::atomic<bool>& quitting, Clock& clock,
                  const std::function<void()>& request_exit);

}  // namespace vantrel::updater
