#include "platform/process/detail/death_signal_spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process/detail/exec_vectors.hpp"
#include "util/os_error.hpp"

namespace vantrel::detail {
namespace {

// Everything the child needs, made ready by the parent. The child writes
// only `error`, which the parent reads once the clone has returned (the
// parent is suspended until the child execs or ends).
struct ChildPlan {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;  // nullptr: the parent's
  int stdout_fd = -1;
  int stderr_fd = -1;
  int death_signal = 0;
  pid_t parent = -1;
  int error = 0;
};

constexpr std::size_t kChildStack = 64 * 1024;

[[noreturn]] void child_failed(ChildPlan& plan) {
  plan.error = errno != 0 ? errno : EINVAL;
  ::_exit(127);
}

// `from` onto `to` for the exec (dup2 of a descriptor onto itself would
// keep its close-on-exec flag).
bool place(int from, int to) {
  if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
  return ::dup2(from, to) == to;
}

bool close_from_three() {
  if (::close_range(3, ~0U, 0) == 0) return true;
  if (errno != ENOSYS) return false;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd) ::close(static_cast<int>(fd));
  return true;
}

// Runs in the child on its own stack, in our memory: system calls only.
// Not instrumented: a sanitizer's stack bookkeeping would write into
// memory the parent goes on using.
__attribute__((no_sanitize_address)) int child_main(void* argument) {
  ChildPlan& plan = *static_cast<ChildPlan*>(argument);
  if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) child_failed(plan);
  // The parent died before the line above: the signal will never come, so
  // the child must not go on. Its parent is another process by now.
  if (::getppid() != plan.parent) ::_exit(127);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &defaults, nullptr);

  // Out of the way of 0, 1 and 2 first, so that no placement below
  // overwrites another; closed again by the close that follows.
  const int out = ::fcntl(plan.stdout_fd, F_DUPFD_CLOEXEC, 3);
  const int err = ::fcntl(plan.stderr_fd, F_DUPFD_CLOEXEC, 3);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) child_failed(plan);
  if (!place(in, 0) || !place(out, 1) || !place(err, 2)) child_failed(plan);
  if (!close_from_three()) child_failed(plan);
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) child_failed(plan);

  sigset_t none;
  sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) child_failed(plan);
  ::execve(plan.program, plan.argv, plan.envp);
  child_failed(plan);
}

}  // namespace

Result<pid_t> spawn_with_death_signal(const SpawnRequest& request, int stdout_fd, int stderr_fd,
                                      int death_signal) {
  ArgvText argv(request);
  EnvironmentText envp(request);

  ChildPlan plan;
  plan.program = request.program.c_str();
  plan.argv = argv.data();
  plan.envp = envp.data();
  plan.working_dir = request.working_dir.empty() ? nullptr : request.working_dir.c_str();
  plan.stdout_fd = stdout_fd;
  plan.stderr_fd = stderr_fd;
  plan.death_signal = death_signal;
  plan.parent = ::getpid();

  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(last_os_error());
  // None of our signal handlers may run in the child while it shares our
  // memory: everything is blocked across the clone, and the child resets
  // the handlers before it unblocks.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kChildStack,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::munmap(stack, kChildStack);
  if (pid < 0) return fail(os_error_text(clone_error));
  if (plan.error != 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error_text(plan.error));
  }
  return pid;
}

}  // namespace vantrel::detail
