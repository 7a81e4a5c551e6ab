// The command that belongs to no subsystem: the program's version.
#include "commands/answers.hpp"
#include "commands/command_table.hpp"
#include "util/version.hpp"

namespace vantrel::commands {
namespace {

// Reads nothing; the version text is fixed when the program is built.
void app_version(Call& call) { call.responder.ok(json_string(kAppVersion)); }

}  // namespace

std::vector<CommandRow> app_command_rows() {
  return {
      {"app_version", Runs::kMainThread, &app_version},
  };
}

}  // namespace vantrel::commands
