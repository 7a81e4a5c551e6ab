#pragma once
// The one posix_spawn set-up of the process layer: standard input on
// /dev/null, standard output and error on the given descriptors (or
// /dev/null), every other descriptor closed, default signal dispositions and
// an empty signal mask whatever this process has blocked in its threads, and
// optionally a session of its own.

#include <sys/types.h>

#include "platform/process/child_process.hpp"
#include "util/result.hpp"

namespace vantrel::detail {

struct SpawnStreams {
  // -1: /dev/null.
  int stdout_fd = -1;
  // -1: the same as standard output.
  int stderr_fd = -1;
  bool new_session = false;
};

// Starts `request.program` (a path, not searched for) with its args and our
// environment less `request.unset_env`; answers its pid or the OS error text.
Result<pid_t> posix_spawn_program(const SpawnRequest& request, const SpawnStreams& streams);

}  // namespace vantrel::detail
