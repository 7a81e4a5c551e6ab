/*
 * Asks nine areas for their rows and appends them in the order listed, building a new vector on
 * each call. Names are not compared, so uniqueness rests with the areas.
 */
#include "commands/command_table.hpp"

#include <iterator>

namespace vantrel::commands {

std::vector<CommandRow> command_table() {
  std::vector<CommandRow> table;
  for (auto rows : {node_command_rows(), import_command_rows(), sub_command_rows(),
                    settings_command_rows(), connection_command_rows(), app_command_rows(),
                    shell_command_rows(), probe_command_rows(), update_command_rows()}) {
    table.insert(table.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
  }
  return table;
}

}  // namespace vantrel::commands
