#pragma once
// The setup hook: everything the program prepares, in a fixed order, before
// it serves the first command.
//
//   1. the data folder (its failure ends start-up)
//   2-4. nodes, settings (old default ports 10808/10809 move to 10818/10819
//      and are saved), subscriptions; a file that does not load gives the
//      default, silently, and one that exists but cannot be read is never
//      written in this run (AppState::unreadable_stores)
//   5. crash recovery of the desktop proxy, then 6. the snapshot of the
//      user's proxy values that every restore writes back
//   7. the log, 8. freeing the two local ports (texts::kStartupLog on failure)
//   9. the geo cache, 10. AppState built and registered
//   11. the tray (its failure ends start-up), 12. the auto-connect task,
//   13. the main window's hooks.
//
// Main thread; blocks it for the whole run (the port check may take a
// while when a leftover engine has to be ended).

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/system_proxy/system_proxy.hpp"
#include "records/settings.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "util/result.hpp"

namespace vantrel::shell {

class DesktopShell;

// The GSettings backend's memory of a replaced automatic proxy mode.
inline constexpr std::string_view kProxyModeMemoryFile = "proxy-mode-memory";

struct SetupServices {
  // The data folder, created; its error ends start-up.
  std::function<Result<std::filesystem::path>()> choose_data_dir;
  // The desktop proxy backend, given the data folder.
  std::function<std::shared_ptr<SystemProxyStore>(const std::filesystem::path& data_dir)>
      proxy_store;
  EngineLocation engine;
  Runtime* runtime = nullptr;
  // Runs before each store file is read (tests make reads fail); none in the program.
  FileReadHook before_read{};
};

// Moves the old default ports (both together) to the new ones; true when
// it changed anything.
bool migrate_default_ports(Settings& settings);

// Steps 1 to 9 and the building of AppState (step 10 without its
// registration). `tray` becomes the state's tray switch.
Result<std::shared_ptr<AppState>> prepare_app_state(const SetupServices& services,
                                                    std::shared_ptr<TrayIconSwitch> tray);

// The whole hook. `register_state` hands the state to the command layer.
Result<std::shared_ptr<AppState>> app_setup(
    const SetupServices& services, DesktopShell& shell,
    const std::function<void(std::shared_ptr<AppState>)>& register_state);

}  // namespace vantrel::shell
