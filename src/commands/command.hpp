#pragma once
// One command call as a body sees it, and the table row that names a body.
//
// Subsystems add their commands as rows: each `*_commands.cpp` in this folder
// offers a `std::vector<CommandRow> <area>_command_rows()`, and
// command_table.cpp joins them into the one fixed table of 35 names. Adding a
// command is a row in its area's file plus, for a new area, one line in
// command_table.cpp.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/responder.hpp"
#include "json/strict_reader.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace vantrel {
struct AppState;
class Runtime;
class Clipboard;
class AutostartEntry;
}  // namespace vantrel

namespace vantrel::commands {

class AppHandle;
// Defined by the network probes and the self-update where they are built.
struct ProbeServices;
struct UpdateServices;

// The long-lived services the program is assembled with (`app/` wires the
// Linux backends, tests wire memory ones). The dispatcher holds them for its
// whole life; a null service is answered as an error by the command that
// needs it.
struct CommandServices {
  Runtime* runtime = nullptr;
  AppHandle* app = nullptr;
  Clipboard* clipboard = nullptr;
  AutostartEntry* autostart = nullptr;
  ProbeServices* probes = nullptr;
  UpdateServices* updates = nullptr;
};

struct Call {
  std::string command;
  // The payload as parsed; an error when the text was not a JSON object
  // (each argument read then fails with that reason).
  Result<json::Value> payload;
  // Keys the strict reader saw repeated inside the payload (the value keeps
  // the later one); the record arguments refuse the keys they know.
  json::RepeatedKeys payload_duplicates;
  std::string window_label;
  // Null until the setup hook registered the state.
  std::shared_ptr<AppState> state;
  const CommandServices* services = nullptr;
  Responder responder;
};

enum class Runs {
  kMainThread,  // run at once on the calling (main) thread
  kTask,        // moved into a task on the runtime's workers; never blocks
  kBlocking,    // moved onto the runtime's blocking pool: it waits (network, a lock)
};

using CommandBody = void (*)(Call& call);

struct CommandRow {
  std::string_view name;
  Runs runs;
  CommandBody body;
};

}  // namespace vantrel::commands
