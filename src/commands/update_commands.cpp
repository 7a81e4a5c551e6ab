// The self-update commands. Both run on the blocking pool: they wait on the network.
//
// update_check answers the UpdateInfo and records the last offer;
// update_install installs only that offer, then a plain thread ends the
// program half a second later through the app handle.
#include <memory>
#include <thread>

#include "commands/answers.hpp"
#include "commands/app_handle.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "commands/update_services.hpp"
#include "core/updater/handover.hpp"
#include "core/updater/install.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/version.hpp"

namespace vantrel::commands {
namespace {

UpdateServices* update_services(Call& call) {
  UpdateServices* services = call.services != nullptr ? call.services->updates : nullptr;
  if (services == nullptr) call.responder.error(format_text(texts::kServiceMissing, "updates"));
  return services;
}

void update_check(Call& call) {
  UpdateServices* services = update_services(call);
  if (services == nullptr) return;
  auto check = updater::check_update(services->context, kAppVersion);
  if (!check) return respond_error(call.responder, check.error());
  // A failed check leaves the earlier offer as it was.
  services->last_offer.record(*check);
  call.responder.ok(updater::update_info_to_json(check->info));
}

void update_install(Call& call) {
  AppHandle* app = call.services != nullptr ? call.services->app : nullptr;
  if (app == nullptr) return call.responder.error(format_text(texts::kServiceMissing, "app"));
  auto url = read_text(call, "url");
  if (!url) return respond_error(call.responder, url.error());
  auto sha256 = read_text(call, "sha256");
  if (!sha256) return respond_error(call.responder, sha256.error());
  auto size = read_uint(call, "size");
  if (!size) return respond_error(call.responder, size.error());
  auto portable = read_bool(call, "portable");
  if (!portable) return respond_error(call.responder, portable.error());
  UpdateServices* services = update_services(call);
  if (services == nullptr) return;

  auto installed = updater::install_update(
      services->context, services->last_offer,
      {.url = *url, .sha256 = *sha256, .size = *size, .portable = *portable}, services->shell);
  if (!installed) return respond_error(call.responder, installed.error());
  // The dispatcher only starts tasks when it has a runtime.
  std::thread([app, clock = call.services->runtime->shared_clock()] {
    updater::delayed_exit(app->quit_flag(), *clock, [app] { app->request_exit(); });
  }).detach();
  respond_null(call.responder);
}

}  // namespace

std::vector<CommandRow> update_command_rows() {
  return {
      {"update_check", Runs::kBlocking, &update_check},
      {"update_install", Runs::kBlocking, &update_install},
  };
}

}  // namespace vantrel::commands
