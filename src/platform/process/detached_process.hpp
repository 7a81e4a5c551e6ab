#pragma once
// A program started to outlive us: in a session of its own, with standard
// input, output and error on /dev/null and no other descriptor of ours, and
// default signal handling. We neither talk to it nor end it; a thread of ours
// waits for exactly that pid so that it never lingers as a zombie while we
// still run.

#include "platform/process/child_process.hpp"
#include "util/result.hpp"

namespace vantrel {

// Starts `request.program` (a path, not searched for) with its args and our
// environment (less `request.unset_env`). Answers its pid, or the OS error
// text when it cannot start.
Result<int> spawn_detached(const SpawnRequest& request);

}  // namespace vantrel
