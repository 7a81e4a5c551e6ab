#include "linux_program.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "commands/command_table.hpp"
#include "commands/dispatcher.hpp"
#include "platform/clipboard/gtk_clipboard.hpp"
#include "platform/system_proxy/gsettings_system_proxy.hpp"
#include "runtime/runtime.hpp"

namespace vantrel::app {
namespace {

std::filesystem::path exe_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path{} : exe.parent_path();
}

// What lives as long as the program.
struct Services {
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<GtkDesktopClipboard> clipboard;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

// Until the front-end is wired in, each window shows a plain label.
Result<GtkWidget*> standin_content(const shell::ContentRequest& request) {
  const std::string text = request.window_label == shell::kMainWindowLabel ? "Vantrel" : "Vantrel";
  return gtk_label_new(text.c_str());
}

}  // namespace

Result<std::filesystem::path> choose_data_dir() {
  std::error_code error;
  std::filesystem::path base;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && std::filesystem::path(data_home).is_absolute()) {
    base = data_home;
  } else if (home != nullptr && std::filesystem::path(home).is_absolute()) {
    base = std::filesystem::path(home) / ".local" / "share";
  }
  auto dir = base.empty() ? std::filesystem::path(".") : base / "com.quorv.vantrel";
  dir = std::filesystem::absolute(dir, error);
  if (error) return fail(error.message());
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  return dir;
}

int run_update_selftest_hook() { return 0; }

shell::Assembly assemble_linux(const std::filesystem::path& runtime_folder) {
  auto services = std::make_shared<Services>();
  services->runtime = std::make_shared<Runtime>(std::make_shared<SystemClock>());
  services->clipboard = std::make_unique<GtkDesktopClipboard>();

  const auto icons = runtime_folder.empty() ? std::filesystem::path{} : runtime_folder / "icons";
  auto shell = std::make_unique<shell::DesktopShell>(shell::ShellConfig{
      .windows = {shell::WindowSpec{}},
      .content = standin_content,
      .icon_folder = icons,
  });

  services->dispatcher = std::make_unique<commands::Dispatcher>(
      commands::CommandServices{.runtime = services->runtime.get(),
                                .app = shell.get(),
                                .clipboard = services->clipboard.get()},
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
  assembly.register_state = [dispatcher = services->dispatcher.get()](
                                std::shared_ptr<AppState> state) {
    dispatcher->register_state(std::move(state));
  };
  assembly.keep_alive = services;
  return assembly;
}

}  // namespace vantrel::app
