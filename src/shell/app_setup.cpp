#include "shell/app_setup.hpp"

#include "core/connection/auto_connect.hpp"
#include "core/connection/connect.hpp"
#include "core/connection/ports.hpp"
#include "core/connection/system_proxy.hpp"
#include "records/stores.hpp"
#include "shell/desktop_shell.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::shell {

bool migrate_default_ports(Settings& settings) {
  // Both ports must still be the old pair: 10808/10809 becomes 10818/10819, but 10808/10900 is a
  // user's choice and stays.
  if (settings.socks_port != 10808 || settings.http_port != 10809) return false;
  settings.socks_port = 10818;
  settings.http_port = 10819;
  return true;
}

Result<std::shared_ptr<AppState>> prepare_app_state(const SetupServices& services,
                                                    std::shared_ptr<TrayIconSwitch> tray) {
  // 1. Data folder.
  auto data_dir = services.choose_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());

  // 2-4. Stores. A file that exists but could not be read is noted, so that
  // no save of this run replaces it.
  UnreadableStores unreadable;
  const auto note = [&](std::string_view file, const std::optional<Error>& error) {
    if (error) unreadable.add(file, *error);
  };
  auto nodes = load_nodes_file(*data_dir, services.before_read);
  note(kNodesFile, nodes.unreadable);
  auto settings = load_settings_file(*data_dir, services.before_read);
  note(kSettingsFile, settings.unreadable);
  if (!settings.unreadable && migrate_default_ports(settings.value)) {
    (void)save_settings(settings.value, *data_dir / kSettingsFile);  // retried at the next start
  }
  auto subscriptions = load_subscriptions_file(*data_dir, services.before_read);
  note(kSubscriptionsFile, subscriptions.unreadable);

  // 5-6. The desktop proxy: give back what a crash left on, then remember
  // the user's values.
  auto proxy = services.proxy_store(*data_dir);
  recover_system_proxy_after_crash(*proxy, *data_dir);
  ProxyBackup snapshot = take_proxy_snapshot(*proxy, *data_dir);

  // 7. Log.
  auto log = std::make_shared<LogRing>();

  auto state = std::make_shared<AppState>();
  state->data_dir = *data_dir;
  state->engine = services.engine;
  state->system_proxy = proxy;
  state->tray = std::move(tray);

  // 8. Ports, freed from a leftover engine of ours.
  if (auto freed = ensure_ports_free(settings.value.socks_port, settings.value.http_port, *log,
                                     services.runtime->clock(), engine_identity(*state));
      !freed) {
    push_log(*log, format_text(texts::kStartupLog, freed.error().message));
  }

  // 9. Geo cache.
  auto geo_cache = load_geo_cache_file(*data_dir, services.before_read);
  note(kGeoCacheFile, geo_cache.unreadable);

  // 10. Shared state.
  *state->nodes->lock() = std::move(nodes.value);
  *state->settings->lock() = std::move(settings.value);
  *state->subscriptions->lock() = std::move(subscriptions.value);
  state->unreadable_stores = std::move(unreadable);
  state->log_ring = std::move(log);
  *state->proxy_backup.lock() = snapshot;
  *state->geo_cache.lock() = std::move(geo_cache.value);
  return state;
}

Result<std::shared_ptr<AppState>> app_setup(
    const SetupServices& services, DesktopShell& shell,
    const std::function<void(std::shared_ptr<AppState>)>& register_state) {
  // The shell outlives the state (the process ends before it goes).
  std::shared_ptr<TrayIconSwitch> tray(std::shared_ptr<void>(), &shell);
  auto state = prepare_app_state(services, tray);
  if (!state) return state;
  if (register_state) register_state(*state);

  if (auto built = shell.build_tray(); !built) return std::unexpected(built.error());

  start_auto_connect(*state, *services.runtime);

  shell.install_main_window_hooks();
  return state;
}

}  // namespace vantrel::shell
