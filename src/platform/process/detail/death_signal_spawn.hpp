#pragma once
// The start of a child that the kernel ends when its parent ends: posix_spawn
// cannot set a parent-death signal, so this is a clone(CLONE_VM |
// CLONE_VFORK) + exec of our own, as glibc's posix_spawn does it. Between the
// clone and the exec the child shares our memory and makes system calls
// only (no allocation, no lock, no change to our environment or working
// folder): it sets the death signal, ends at once when the parent has died
// already, resets every signal to its default and unblocks them, puts
// /dev/null on standard input and the two given descriptors on standard
// output and error, closes every other descriptor, moves into the working
// folder (its own, not ours) and execs.
//
// The kernel sends the death signal when the *thread* that called this
// ends, not the process: call it from a thread that lives as long as the
// children it starts should (ChildSpawner's).

#include <sys/types.h>

#include "platform/process/child_process.hpp"
#include "util/result.hpp"

namespace vantrel::detail {

// Starts `request.program` (a path, not searched for) with its args and our
// environment less `request.unset_env`; answers its pid or the OS error
// text of the step that failed (the folder, the program).
Result<pid_t> spawn_with_death_signal(const SpawnRequest& request, int stdout_fd, int stderr_fd,
                                      int death_signal);

}  // namespace vantrel::detail
