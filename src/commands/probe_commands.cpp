#include "commands/command_table.hpp"

namespace vantrel::commands {

// The rows of this area: the network probes register latency_test, latency_test_all, ip_probe and
// geo_resolve here.
std::vector<CommandRow> probe_command_rows() { return {}; }

}  // namespace vantrel::commands
