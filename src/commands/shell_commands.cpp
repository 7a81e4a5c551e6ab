// The commands of the desktop shell: the tray picture, the tray tip and the
// main window's first showing.
#include "commands/answers.hpp"
#include "commands/app_handle.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "texts.hpp"
#include "util/format.hpp"

namespace vantrel::commands {
namespace {

// The application handle, or the error answered for its absence.
AppHandle* app_handle(Call& call) {
  AppHandle* app = call.services != nullptr ? call.services->app : nullptr;
  if (app == nullptr) call.responder.error(format_text(texts::kServiceMissing, "app"));
  return app;
}

// Switches the tray picture; answers null or the switch's error text.
void set_tray_connected(Call& call) {
  AppHandle* app = app_handle(call);
  if (app == nullptr) return;
  const auto connected = read_bool(call, "connected");
  if (!connected) return respond_error(call.responder, connected.error());
  if (auto switched = app->update_tray_icon(*connected); !switched) {
    return respond_error(call.responder, switched.error());
  }
  respond_null(call.responder);
}

// The tip was clicked: the main window comes up and the tip goes.
void tray_tip_open_main(Call& call) {
  AppHandle* app = app_handle(call);
  if (app == nullptr) return;
  app->tray_tip_open_main();
  respond_null(call.responder);
}

// The tip page has been painted: the tip window is shown.
void tip_ready(Call& call) {
  AppHandle* app = app_handle(call);
  if (app == nullptr) return;
  app->tip_ready();
  respond_null(call.responder);
}

// The main window's page has laid out its first view: the window is shown.
void main_ready(Call& call) {
  AppHandle* app = app_handle(call);
  if (app == nullptr) return;
  app->main_ready();
  respond_null(call.responder);
}

}  // namespace

std::vector<CommandRow> shell_command_rows() {
  return {
      {"set_tray_connected", Runs::kMainThread, &set_tray_connected},
      {"tray_tip_open_main", Runs::kMainThread, &tray_tip_open_main},
      {"tip_ready", Runs::kMainThread, &tip_ready},
      {"main_ready", Runs::kMainThread, &main_ready},
  };
}

}  // namespace vantrel::commands
