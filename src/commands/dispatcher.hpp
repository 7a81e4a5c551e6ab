#pragma once
// The command dispatcher: the one way from the front-end to the back-end.
//
// A host delivers each call as (command name, JSON argument text, label of
// the calling window, answer sink). The dispatcher matches the name exactly
// against the fixed table, then runs the body at once (synchronous commands)
// or moves the call into a task on the runtime (asynchronous commands). Every
// accepted call gets exactly one answer through the sink; an unknown name is
// refused by returning false, and the host answers "Command {} not found".
// The dispatcher keeps nothing between calls and logs nothing.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace vantrel::commands {

// The largest payload text read; a longer one is an argument error. It leaves
// room for a QR screenshot sent as base64.
inline constexpr std::size_t kMaxPayloadBytes = 8u << 20;

class Dispatcher {
 public:
  Dispatcher(CommandServices services, std::vector<CommandRow> table);

  // The setup hook registers the shared state once; calls before that are
  // answered with the state error.
  void register_state(std::shared_ptr<AppState> state);

  // Main thread only. False for a name not in the table (the sink is not
  // called); true once the answer was given or the task was started. The
  // payload of a task is parsed inside the task. A body that throws is
  // answered with the error text; a task that never runs (the runtime has
  // stopped) is answered by its Responder.
  bool invoke(std::string_view command, std::string_view payload_json,
              std::string_view window_label, AnswerSink sink);

 private:
  // Shared with running tasks, which may outlive a call to invoke.
  std::shared_ptr<const CommandServices> services_;
  std::vector<CommandRow> table_;
  std::shared_ptr<AppState> state_;
};

}  // namespace vantrel::commands
