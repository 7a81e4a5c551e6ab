#include "commands/command_table.hpp"

namespace vantrel::commands {

std::vector<CommandRow> import_command_rows() { return {}; }

}  // namespace vantrel::commands
