#include "commands/command_table.hpp"

namespace vantrel::commands {

// The rows of this area: the desktop shell registers set_tray_connected, tray_tip_open_main and
// tip_ready here.
std::vector<CommandRow> shell_command_rows() { return {}; }

}  // namespace vantrel::commands
