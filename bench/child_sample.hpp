#pragma once
// Shared by the plain timing programs: runs a job once in a forked child and
// reports its wall time and the child's own peak memory (from wait4), so that
// what earlier runs left on this process's heap does not count.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>

namespace vantrel::bench {

struct Sample {
  double ms = 0;
  long max_rss_kib = 0;
};

inline Sample run_in_child(const std::function<void()>& job) {
  using Clock = std::chrono::steady_clock;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const auto start = Clock::now();
    job();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (::write(pipe_fds[1], &ms, sizeof ms) != sizeof ms) ::_exit(2);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Sample sample;
  if (::read(pipe_fds[0], &sample.ms, sizeof sample.ms) != sizeof sample.ms) std::exit(1);
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  sample.max_rss_kib = usage.ru_maxrss;
  return sample;
}

}  // namespace vantrel::bench
