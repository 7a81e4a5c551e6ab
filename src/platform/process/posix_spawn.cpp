#include "platform/process/detail/posix_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include "platform/process/detail/exec_vectors.hpp"
#include "util/os_error.hpp"

namespace vantrel::detail {
namespace {

// Pairs init with destroy on each return path. A copy would destroy the same object twice, so
// copying is off; SpawnAttributes follows the same pattern.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

Result<pid_t> posix_spawn_program(const SpawnRequest& request, const SpawnStreams& streams) {
  FileActions file_actions;
  auto* actions = &file_actions.actions;
  int rc = posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) {
    rc = streams.stdout_fd >= 0
             ? posix_spawn_file_actions_adddup2(actions, streams.stdout_fd, 1)
             : posix_spawn_file_actions_addopen(actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (rc == 0) {
    rc = posix_spawn_file_actions_adddup2(actions, streams.stderr_fd >= 0 ? streams.stderr_fd : 1,
                                          2);
  }
  // Descriptors opened without O_CLOEXEC by any library stay out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions, 3);
  if (rc == 0 && !request.working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(actions, request.working_dir.c_str());
  }
  if (rc != 0) return fail(os_error_text(rc));

  SpawnAttributes spawn_attributes;
  auto* attributes = &spawn_attributes.attributes;
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(attributes, &all_signals);
  posix_spawnattr_setsigmask(attributes, &no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (streams.new_session) flags = static_cast<short>(flags | POSIX_SPAWN_SETSID);
  posix_spawnattr_setflags(attributes, flags);

  ArgvText argv(request);
  EnvironmentText envp(request);

  pid_t pid = -1;
  rc = posix_spawn(&pid, request.program.c_str(), actions, attributes, argv.data(), envp.data());
  if (rc != 0) return fail(os_error_text(rc));
  return pid;
}

}  // namespace vantrel::detail
