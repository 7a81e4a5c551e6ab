#pragma once
// Reconnecting at start-up to the node of the last successful connection.

#include <memory>

#include "runtime/runtime.hpp"

namespace vantrel {

struct AppState;

// The start-up task: after 800 ms (a sleep on the runtime's clock) reads
// last-connection.json and connects to the node it names, once. A missing
// or malformed file ends silently; a node that is gone is logged and the
// file deleted; a failure is logged and the file kept; a success is logged
// and switches the tray icon on. When a connection is active (the user
// connected before this task got to run, or a connect of theirs that was in
// progress succeeded) it does nothing at all; a stop that wins over its
// connect leaves nothing to log either. Blocking; run it on the runtime's blocking pool.
void auto_connect_last(const std::shared_ptr<AppState>& state, Runtime& runtime);

// Starts auto_connect_last on the runtime's blocking pool (it sleeps and
// connects, so it never takes one of the workers); returns at once.
void start_auto_connect(std::shared_ptr<AppState> state, Runtime& runtime);

}  // namespace vantrel
