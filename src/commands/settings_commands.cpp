// The settings commands and the start with the desktop session. The start
// entry and the `autostart` setting are kept in step only by settings_save:
// autostart_set changes the entry alone, autostart_get reads the entry alone.
#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/command_table.hpp"
#include "platform/autostart/autostart.hpp"
#include "records/stores.hpp"
#include "state/app_state.hpp"
#include "texts.hpp"
#include "util/format.hpp"
#include "util/text.hpp"

namespace vantrel::commands {
namespace {

// Writes the start entry (true) or removes it (false).
Result<void> set_autostart(const Call& call, bool enable) {
  AutostartEntry* entry = call.services != nullptr ? call.services->autostart : nullptr;
  if (entry == nullptr) return fail(format_text(texts::kServiceMissing, "autostart"));
  return enable ? entry->enable() : entry->disable();
}

void settings_get(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  respond_settings(call.responder, (*state)->settings->snapshot());
}

void settings_save(Call& call) {
  auto state = read_state(call);
  if (!state) return respond_error(call.responder, state.error());
  auto settings = read_settings(call, "settings");
  if (!settings) return respond_error(call.responder, settings.error());
  // The reader has kept both ports within 0..65535.
  if (settings->socks_port < 1024)
    return call.responder.error(std::string(texts::kSocksPortInvalid));
  if (settings->http_port < 1024) return call.responder.error(std::string(texts::kHttpPortInvalid));
  if (settings->socks_port == settings->http_port) {
    return call.responder.error(std::string(texts::kPortsEqual));
  }
  Settings stored;
  Result<void> saved;
  {
    // Held during the write, so a connect that copies the settings now sees
    // the new values once they are on disk.
    auto current = (*state)->settings->lock();
    *current = std::move(*settings);
    stored = *current;
    saved = save_settings(**state, stored);
  }
  if (!saved) return respond_error(call.responder, saved.error());
  if (auto autostart = set_autostart(call, stored.autostart); !autostart) {
    return respond_error(call.responder, autostart.error());
  }
  respond_settings(call.responder, stored);
}

// Never an error: anything unreadable is "not set".
void autostart_get(Call& call) {
  AutostartEntry* entry = call.services != nullptr ? call.services->autostart : nullptr;
  const auto command = entry != nullptr ? entry->read_command() : std::nullopt;
  respond_bool(call.responder, command && !trim_unicode(*command).empty());
}

void autostart_set(Call& call) {
  auto enable = read_bool(call, "enable");
  if (!enable) return respond_error(call.responder, enable.error());
  if (auto done = set_autostart(call, *enable); !done) {
    return respond_error(call.responder, done.error());
  }
  respond_bool(call.responder, *enable);
}

}  // namespace

std::vector<CommandRow> settings_command_rows() {
  return {
      {"settings_get", Runs::kMainThread, &settings_get},
      {"settings_save", Runs::kMainThread, &settings_save},
      {"autostart_get", Runs::kMainThread, &autostart_get},
      {"autostart_set", Runs::kMainThread, &autostart_set},
  };
}

}  // namespace vantrel::commands
