#pragma once
// The fixed table of every command, joined from the areas' row lists.

#include <vector>

#include "commands/command.hpp"

namespace vantrel::commands {

std::vector<CommandRow> command_table();

// Each area's rows (one file each in this folder).
std::vector<CommandRow> node_command_rows();
std::vector<CommandRow> import_command_rows();
std::vector<CommandRow> sub_command_rows();
std::vector<CommandRow> settings_command_rows();
std::vector<CommandRow> connection_command_rows();
std::vector<CommandRow> app_command_rows();
std::vector<CommandRow> shell_command_rows();
std::vector<CommandRow> probe_command_rows();
std::vector<CommandRow> update_command_rows();

}  // namespace vantrel::commands
