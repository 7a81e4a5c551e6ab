#include "linux_program.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "commands/probe_services.hpp"
#include "commands/update_services.hpp"
#include "core/http/name_cache.hpp"
#include "core/latency/tcp_latency.hpp"
#include "core/updater/selftest.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_config.hpp"
#include "shell/child_environment.hpp"
#include "shell/web/web_view.hpp"
#include "state/data_dir.hpp"

namespace vantrel::app {
namespace {

// Follows the link the kernel keeps for the running binary, so the result depends on neither the
// working directory nor argv[0]. When the link cannot be read the path is empty, and the engine
// path built from it becomes the relative "xray-core".
std::filesystem::path exe_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : exe.parent_path();
}

// What lives as long as the program.
struct Services {
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<GtkDesktopClipboard> clipboard;
  std::unique_ptr<XdgAutostartEntry> autostart;
  std::unique_ptr<commands::ProbeServices> probes;
  std::unique_ptr<commands::UpdateServices> updates = std::make_unique<commands::UpdateServices>();
  std::unique_ptr<commands::Dispatcher> dispatcher;
  // The shell's, set once the shell is built (before any window).
  shell::MainThreadPort* port = nullptr;
};

shell::WindowSpec main_window_spec() {
  const auto& window = shell::app_config().main_window;
  return shell::WindowSpec{.label = std::string(window.label),
                           .title = std::string(window.title),
                           .page = std::string(window.page),
                           .width = window.width,
                           .height = window.height,
                           .min_width = window.min_width,
                           .min_height = window.min_height,
                           .resizable = window.resizable,
                           .center = window.center};
}

// The window's page in a web view of its own. The main window keeps its
// page's local storage in the data folder; the tip keeps nothing.
shell::ContentFactory web_content(commands::Dispatcher& dispatcher, shell::MainThreadPort& port) {
  return [&dispatcher, &port](const shell::ContentRequest& request) -> Result<GtkWidget*> {
    shell::WebViewSetup setup;
    setup.port = &port;
    setup.window_label = std::string(request.window_label);
    const auto query = request.page.find('?');
    setup.page = std::string(request.page.substr(0, query));
    if (query != std::string_view::npos) setup.query = std::string(request.page.substr(query + 1));
    if (request.window_label == shell::kTipWindowLabel) {
      setup.background = shell::Rgba{.red = 255, .green = 255, .blue = 255, .alpha = 255};
    } else if (auto data_dir = choose_data_dir()) {
      setup.data_dir = *data_dir / "webview";
    }
    GtkWidget* view = shell::create_app_web_view(dispatcher, setup);
    if (view == nullptr) return fail("cannot create the web view");
    return view;
  };
}

}  // namespace

Result<std::filesystem::path> choose_data_dir() {
  // The qualified name reaches the chooser in the outer namespace, which this function of the same
  // name hides.
  auto dir = vantrel::choose_data_dir(process_data_dir_inputs());
  if (!dir) return dir;
  // The engine runs in another folder and the fallback is ".": absolute.
  std::error_code error;
  auto absolute = std::filesystem::absolute(*dir, error);
  if (error) return fail(error.message());
  return absolute;
}

int run_update_selftest_hook() { return run_update_selftest(); }

shell::Assembly assemble_linux() {
  auto services = std::make_shared<Services>();
  services->runtime = std::make_shared<Runtime>(std::make_shared<SystemClock>());
  services->clipboard = std::make_unique<GtkDesktopClipboard>();
  services->autostart = std::make_unique<XdgAutostartEntry>(
      xdg_config_home([](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
      }),
      running_executable);
  // Set in our environment for the web processes before any thread started;
  // the updated program must not take them for the user's.
  services->updates->context.own_env_names = shell::names_set_for_own_processes();
  // The latency bound is sized from the open-file limit, so raise it first.
  (void)raise_open_file_limit();
  services->probes = std::make_unique<commands::ProbeServices>(*services->runtime);
  services->probes->system_proxy = make_gsettings_proxy_store();
  // The probes ask a few service hosts for every node address: one look-up
  // of each name serves them all.
  services->probes->client_base.names = std::make_shared<NameCache>();

  // The shell and the dispatcher know each other: the dispatcher's app
  // handle is the shell, the shell's windows talk to the dispatcher.
  Services* owned = services.get();  // kept alive by the assembly
  auto shell = std::make_unique<shell::DesktopShell>(shell::ShellConfig{
      .windows = {main_window_spec()},
      .content = [owned, factory = shell::ContentFactory{}](
                     const shell::ContentRequest& request) mutable -> Result<GtkWidget*> {
        if (!factory) factory = web_content(*owned->dispatcher, *owned->port);
        return factory(request);
      },
  });
  services->port = &shell->port();
  services->dispatcher = std::make_unique<commands::Dispatcher>(
      commands::CommandServices{.runtime = services->runtime.get(),
                                .app = shell.get(),
                                .clipboard = services->clipboard.get(),
                                .autostart = services->autostart.get(),
                                .probes = services->probes.get(),
                                .updates = services->updates.get()},
      commands::command_table());

  const auto dir = exe_dir();
  shell::Assembly assembly;
  assembly.shell = std::move(shell);
  assembly.setup = shell::SetupServices{
      .choose_data_dir = choose_data_dir,
      .proxy_store =
          [](const std::filesystem::path& data_dir) {
            return make_gsettings_proxy_store(data_dir / shell::kProxyModeMemoryFile);
          },
      .engine = EngineLocation{.sidecar = dir / "xray-core", .resource_dir = dir, .exe_dir = dir},
      .runtime = services->runtime.get(),
  };
  assembly.register_state = [dispatcher =
                                 services->dispatcher.get()](std::shared_ptr<AppState> state) {
    dispatcher->register_state(std::move(state));
  };
  assembly.keep_alive = services;
  return assembly;
}

}  // namespace vantrel::app
