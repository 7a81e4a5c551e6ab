/*
 * Starts a program in a session of its own and leaves a detached thread behind to reap it.
 */
#include "platform/process/detached_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/process/detail/posix_spawn.hpp"

namespace vantrel {

Result<int> spawn_detached(const SpawnRequest& request) {
  auto spawned = detail::posix_spawn_program(request, {.new_session = true});
  if (!spawned) return std::unexpected(spawned.error());
  const pid_t pid = *spawned;

  std::thread([pid] {
    int status = 0;
    // EINTR means the wait was interrupted, not that the child ended, so it is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace vantrel
