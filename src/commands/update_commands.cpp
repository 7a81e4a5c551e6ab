#include "commands/command_table.hpp"

namespace vantrel::commands {

// The rows of this area: the self-update registers update_check and update_install here.
std::vector<CommandRow> update_command_rows() { return {}; }

}  // namespace vantrel::commands
